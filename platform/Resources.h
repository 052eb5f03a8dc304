#pragma once
// Pictures and the icon carried inside the executable, looked up by type and
// number, and decoded for the window.
//
// Contract: the bytes live as long as the process and never change; a type or
// number that is not carried gives empty bytes and the decoders false / an
// empty list. Any thread.
//
// A backend provides the three functions below and carries the resources
// numbered here (linked into the executable as the files in resources/ on
// Linux; through a resource script on Windows). Each system keeps bitmaps and
// icons in a form of its own; the backends read both through the shared
// readers in platform/common/ResourceImages.h.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/Drawing.h"

namespace platform {

// Resource types (RT_BITMAP, RT_ICON and the custom type "GIF").
constexpr std::wstring_view kResourceBitmap = L"BITMAP";
constexpr std::wstring_view kResourceIcon = L"ICON";
constexpr std::wstring_view kResourceGif = L"GIF";

// The numbers the loading window uses; the backend carries these resources.
constexpr int IDI_MAINFRAME = 128;    // icon, 32 x 32 and 16 x 16
constexpr int IDB_BACKGROUND = 130;   // 410 x 230, 24-bit bitmap
constexpr int IDR_LOADING_GIF = 131;  // the 48 x 48 animation, type "GIF"

struct ResourceBytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  bool empty() const { return size == 0; }
};

// The raw bytes of resource `id` of the custom type `type` (kResourceGif: a
// GIF stream); empty when there is none, and for bitmaps and icons, which are
// read only through the two loaders below.
ResourceBytes FindResourceBytes(std::wstring_view type, int id);

// Bitmap `id` decoded into `bitmap` at its own size. False when missing or
// undecodable (`bitmap` is then left empty).
bool LoadBitmapResource(int id, CBitmap& bitmap);

// One image of an icon: `argb` holds width x height pixels row by row as
// 0xAARRGGBB, alpha not premultiplied (the layout of _NET_WM_ICON's data).
struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
};
// Every image of icon `id`, largest first (images of one size in the order the
// icon lists them); empty when missing.
std::vector<IconImage> LoadIconImages(int id);

}  // namespace platform
