#include "engine/image/ListingAhead.h"

#include <algorithm>

namespace qnzb {

namespace {

// Folders listed ahead of the walk at most: enough to keep the workers and
// the disk busy, few enough that a wide tree's listings are not all held.
constexpr size_t Window = 32;

} // namespace

TListingAhead::TListingAhead(int32_t attrMask, unsigned workers) : attrMask_(attrMask) {
  for (unsigned i = 0; i < workers; ++i)
    workers_.emplace_back([this] { Work(); });
}

TListingAhead::~TListingAhead() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_)
    worker.join();
}

void TListingAhead::Expect(const std::vector<std::string>& folders) {
  if (folders.empty() || workers_.empty())
    return;
  {
    const std::lock_guard lock(mutex_);
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
      auto job = std::make_shared<TJob>();
      job->Folder = *it;
      jobs_.push_front(std::move(job));
    }
  }
  wake_.notify_all();
}

std::vector<platform::TListing> TListingAhead::Take(const std::string& folder,
                                                    std::vector<platform::TListingProblem>& problems) {
  std::shared_ptr<TJob> job;
  {
    std::unique_lock lock(mutex_);
    const auto found = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) { return j->Folder == folder; });
    if (found != jobs_.end()) {
      // What lies before it in walk order was skipped by the walk.
      job = *found;
      jobs_.erase(jobs_.begin(), found + 1);
      // A job no worker has started yet (out of the deque now, none will)
      // is read here, at once.
      if (!job->Started)
        job.reset();
      else
        done_.wait(lock, [&] { return job->Done; });
    }
  }
  wake_.notify_one();  // the window moved on
  if (!job)
    return platform::FindFiles(folder + "*.*", attrMask_, problems);
  if (job->Error)
    std::rethrow_exception(job->Error);
  problems.insert(problems.end(), job->Problems.begin(), job->Problems.end());
  return std::move(job->Listing);
}

void TListingAhead::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::shared_ptr<TJob> job;
    wake_.wait(lock, [&] {
      if (stopping_)
        return true;
      const size_t end = std::min(jobs_.size(), Window);
      for (size_t i = 0; i < end; ++i)
        if (!jobs_[i]->Started) {
          job = jobs_[i];
          return true;
        }
      return false;
    });
    if (stopping_)
      return;
    job->Started = true;
    lock.unlock();
    try {
      job->Listing = platform::FindFiles(job->Folder + "*.*", attrMask_, job->Problems);
    } catch (...) {
      job->Error = std::current_exception();
    }
    lock.lock();
    job->Done = true;
    done_.notify_all();
  }
}

} // namespace qnzb
