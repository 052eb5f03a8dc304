/*
 * Detection code gets these fakes through the platform interfaces, while a test fills their public
 * vectors first and reads the recorded requests and counters afterwards. Clearing `m_works` makes
 * a list report failure.
 */
#pragma once
// Process and window lists held in memory, for the detection rules.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/ProcessList.h"
#include "platform/WindowList.h"

struct FakeWindow {
  platform::WindowId id;
  std::uint32_t pid;
  bool owned;
  std::wstring title;
};

class FakeProcessList final : public platform::IProcessList {
 public:
  // Entries are handed over even when `m_works` is false, so only the return value tells of the
  // failure.
  bool Snapshot(std::vector<platform::ProcessEntry>& entries) override {
    entries = m_entries;
    return m_works;
  }
  // Keeps the first entry and the asked ones, as a backend that reads names
  // one process at a time does.
  bool SnapshotOf(const std::vector<std::uint32_t>& ids,
                  std::vector<platform::ProcessEntry>& entries) override {
    m_asked = ids;
    entries.clear();
    if (!m_works) return false;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      const bool asked = std::find(ids.begin(), ids.end(), m_entries[i].processId) != ids.end();
      // Results follow the order of `m_entries`, not of `ids`, and an id asked for twice still
      // gives one entry.
      if (i == 0 || asked) entries.push_back(m_entries[i]);
    }
    return true;
  }
  std::vector<platform::ProcessEntry> m_entries;
  std::vector<std::uint32_t> m_asked;
  bool m_works = true;
};

class FakeWindowList final : public platform::IWindowList {
 public:
  bool Snapshot(std::vector<platform::TopLevelWindow>& windows) override {
    ++m_snapshots;
    windows.clear();
    if (!m_works) return false;
    for (const FakeWindow& w : m_windows) windows.push_back({w.id, w.pid});
    return true;
  }
  bool HasOwner(platform::WindowId id) override {
    const FakeWindow* w = Find(id);
    // An unknown id counts as owned, so a search for parentless windows passes it over.
    return w == nullptr || w->owned;
  }
  std::wstring Title(platform::WindowId id, std::size_t maxChars) override {
    ++m_titleReads;
    const FakeWindow* w = Find(id);
    if (w == nullptr) return {};
    return w->title.substr(0, maxChars);
  }
  // The pointer leads into `m_windows` and is good only until that vector changes.
  const FakeWindow* Find(platform::WindowId id) const {
    for (const FakeWindow& w : m_windows)
      if (w.id == id) return &w;
    return nullptr;
  }
  std::vector<FakeWindow> m_windows;  // top first
  int m_snapshots = 0;
  int m_titleReads = 0;
  bool m_works = true;
};
