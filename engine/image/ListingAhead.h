#pragma once
// Folder listings ahead of a recursive walk: while the walk files one
// folder's entries into the layout, worker threads already list the folders
// it will enter next, so the system's directory reads and per-file looks of
// a tree of many small files overlap the layout's work and each other (on a
// cold disk several are in flight at once).
//
// The walk is depth-first: the folders of a listing taken are read ahead
// before the siblings queued earlier, in the order the walk enters them. A
// folder the walk skips is dropped when the walk takes a later one.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileFind.h"

namespace qnzb {

class TListingAhead {
public:
  // Listings of "FOLDER/*.*" with `attrMask`, by `workers` threads.
  TListingAhead(int32_t attrMask, unsigned workers);
  ~TListingAhead();
  TListingAhead(const TListingAhead&) = delete;
  TListingAhead& operator=(const TListingAhead&) = delete;

  // The folders (each ending in the separator) the walk enters next, in the
  // order it enters them, before any queued earlier.
  void Expect(const std::vector<std::string>& folders);
  // What platform::FindFiles(folder + "*.*", attrMask, problems) gives: read
  // ahead when expected, else read now. Problems are appended to `problems`.
  std::vector<platform::TListing> Take(const std::string& folder, std::vector<platform::TListingProblem>& problems);

private:
  struct TJob {
    std::string Folder;
    bool Started = false;
    bool Done = false;
    std::vector<platform::TListing> Listing;
    std::vector<platform::TListingProblem> Problems;
    std::exception_ptr Error;
  };

  void Work();

  const int32_t attrMask_;
  std::mutex mutex_;
  std::condition_variable wake_;  // workers: a job to start, or the end
  std::condition_variable done_;  // the walk: a job finished
  std::deque<std::shared_ptr<TJob>> jobs_;  // in walk order
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

} // namespace qnzb
