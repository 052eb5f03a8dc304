#pragma once
// What a screen reader reads in the loading window, through Active
// Accessibility: the window's client object answers WM_GETOBJECT with the
// status line as its name and one child element, the progress bar, with the
// progress-bar role and its value ("40%"). The pixels are the window's own
// drawing; nothing here paints.
//
// Threads: the object lives in the window thread's single-threaded apartment;
// readers in other processes reach it through COM's marshalling, which calls
// it on that thread from inside the window's message loop. It keeps a copy of
// what it says, so a reader that holds it after the window is gone gets
// "not available" answers, never freed memory.
#include <windows.h>

#include <string>

namespace platform {

class WindowAccessible;

// One reference to the window's object (COM reference counting).
class WindowAccessibility {
 public:
  explicit WindowAccessibility(HWND window);
  ~WindowAccessibility();  // the window is going: the object stops answering
  WindowAccessibility(const WindowAccessibility&) = delete;
  WindowAccessibility& operator=(const WindowAccessibility&) = delete;

  void SetText(const std::wstring& text);
  void SetProgress(const RECT& place, int percent);
  // Tells readers that the window has appeared with something to say.
  void Announce();
  // The answer to WM_GETOBJECT; false when the default answer is to be given.
  bool Answer(WPARAM wParam, LPARAM lParam, LRESULT& result);

 private:
  HWND m_window;
  WindowAccessible* m_object = nullptr;
};

}  // namespace platform
