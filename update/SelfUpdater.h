#pragma once
// The self-update as start-up calls it (CSelfUpdater in SelfUpdate.h is the
// real one).
#include <string>

// Brings the program up to date before anything is shown. True means a newer
// copy has been started and this process must end.
class ISelfUpdater {
 public:
  virtual ~ISelfUpdater() = default;
  virtual bool SelfUpdate(const std::wstring& updateBase, std::wstring commandLine) = 0;
  // Before the guard is taken: ends what an earlier try of a new copy left
  // running when the copy that tried it was killed (it may hold the guard).
  virtual void EndLeftoversOfATry() {}
};
