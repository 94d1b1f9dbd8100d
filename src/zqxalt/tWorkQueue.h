// The platform work queue: an intrusive first-in-first-out list of work items taken by N named
// worker threads.
//
// Every list is guarded by the mutex M of the owner; it is never held while an item runs. On
// shutdown the workers drain every pending item before they exit, and each exiting worker's thread
// is joined by a worker still running or, for the last one, by the shutdown itself.
#pragma once

#include <cstddef>

#include "errors/status.h"
#include "zqxalt/synchronization.h"
#include "zqxalt/thread.h"

namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000 {

// Links of a circular doubly linked list; a node in no list links to itself.
struct tListLinks {
  tListLinks* next = this;
  tListLinks* previous = this;

  tListLinks() = default;
  tListLinks(const tListLinks&) = delete;
  tListLinks& operator=(const tListLinks&) = delete;

  bool isLinked() const { return next != this; }
  void appendTo(tListLinks& head) {
    previous = head.previous;
    next = &head;
    head.previous->next = this;
    head.previous = this;
  }
  void unlink() {
    previous->next = next;
    next->previous = previous;
    next = previous = this;
  }
};

struct tWorkItem {
  tListLinks links;
  // Runs the item; returns the next item to run on the same worker, or null.
  tWorkItem* (*run)(tWorkItem* item) = nullptr;
  void* context = nullptr;
  // Called by the worker that takes the item, with the queue's mutex held; may be null.
  void (*onDequeued)(tWorkItem* item) = nullptr;

  static tWorkItem* fromLinks(tListLinks* links) { return reinterpret_cast<tWorkItem*>(links); }
};
static_assert(offsetof(tWorkItem, links) == 0);

// Bridges a tWorkItem to virtual functions.
class tWorkItemWrapper {
 public:
  tWorkItemWrapper() {
    item_.run = [](tWorkItem* item) {
      return static_cast<tWorkItemWrapper*>(item->context)->run();
    };
    item_.onDequeued = [](tWorkItem* item) {
      static_cast<tWorkItemWrapper*>(item->context)->dequeued();
    };
    item_.context = this;
  }
  tWorkItemWrapper(const tWorkItemWrapper&) = delete;
  tWorkItemWrapper& operator=(const tWorkItemWrapper&) = delete;
  virtual ~tWorkItemWrapper() = default;
  virtual tWorkItem* run() = 0;
  virtual void dequeued() {}

  tWorkItem* workItem() { return &item_; }

 private:
  tWorkItem item_;
};

template <class M, unsigned N>
class tWorkQueue {
 public:
  // Starts N workers named `name`. A failure is stored in the status; the workers started so far
  // keep running until the queue is destroyed.
  tWorkQueue(M* mutex, const char* name, tStatus* status) : mutex_(mutex), name_(name) {
    workEvent_.create(status);
    allExitedEvent_.create(status);
    if (status->isError()) {
      mutex_ = nullptr;
      return;
    }
    for (tWorkerThread& worker : workers_) {
      worker.queue = this;
      worker.joinItem.run = &joinWorker;
      worker.joinItem.context = &worker;
      worker.thread.start(&workerMain, &worker, name_, status);
      if (worker.thread.isStarted()) {
        LockGuard held(*mutex_);
        worker.links.appendTo(workerList_);
      }
      if (status->isError()) return;
    }
  }

  tWorkQueue(const tWorkQueue&) = delete;
  tWorkQueue& operator=(const tWorkQueue&) = delete;

  ~tWorkQueue() { shutdown(); }

  // Appends an item that is in no list and wakes a worker; false for an item already pending.
  bool post(tWorkItem* item) {
    {
      LockGuard held(*mutex_);
      if (item->links.isLinked()) return false;
      item->links.appendTo(pending_);
    }
    tStatus ignored;
    workEvent_.set(&ignored);
    return true;
  }

 private:
  struct tWorkerThread {
    tListLinks links;  // in the worker list while running
    tWorkQueue* queue = nullptr;
    tThread thread;
    tWorkItem joinItem;
    bool stop = false;

    static tWorkerThread* fromLinks(tListLinks* links) {
      return reinterpret_cast<tWorkerThread*>(links);
    }
  };

  class LockGuard {
   public:
    explicit LockGuard(M& mutex) : mutex_(mutex) { mutex_.lock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    ~LockGuard() { mutex_.unlock(); }

   private:
    M& mutex_;
  };

  static tWorkItem* joinWorker(tWorkItem* item) {
    static_cast<tWorkerThread*>(item->context)->thread.join();
    return nullptr;
  }

  static void workerMain(void* argument) {
    static_cast<tWorkerThread*>(argument)->queue->workLoop(*static_cast<tWorkerThread*>(argument));
  }

  void workLoop(tWorkerThread& self) {
    tStatus ignored;
    mutex_->lock();
    for (;;) {
      if (!pending_.isLinked()) {
        if (self.stop) break;
        mutex_->unlock();
        workEvent_.wait(&ignored);
        mutex_->lock();
        continue;
      }
      tWorkItem* item = tWorkItem::fromLinks(pending_.next);
      item->links.unlink();
      if (item->onDequeued != nullptr) item->onDequeued(item);
      const bool more = pending_.isLinked();
      mutex_->unlock();
      if (more) workEvent_.set(&ignored);  // the event releases one waiter per signal
      for (tWorkItem* next = item; next != nullptr;) next = next->run(next);
      mutex_->lock();
    }
    // Exit with the mutex held: leave the worker list and let someone join this thread.
    self.links.unlink();
    const bool lastWorker = !workerList_.isLinked();
    self.joinItem.links.appendTo(pending_);
    mutex_->unlock();
    workEvent_.set(&ignored);
    if (lastWorker) allExitedEvent_.set(&ignored);
  }

  void shutdown() {
    if (mutex_ != nullptr) {
      bool anyRunning;
      {
        LockGuard held(*mutex_);
        for (tListLinks* links = workerList_.next; links != &workerList_; links = links->next)
          tWorkerThread::fromLinks(links)->stop = true;
        anyRunning = workerList_.isLinked();
      }
      tStatus ignored;
      workEvent_.set(&ignored);
      if (anyRunning) {
        allExitedEvent_.wait(&ignored);
        tWorkItem* lastJoin = tWorkItem::fromLinks(pending_.next);
        lastJoin->links.unlink();
        lastJoin->run(lastJoin);
      }
    }
    allExitedEvent_.close();
    workEvent_.close();
  }

  M* mutex_;
  const char* name_;
  tEvent workEvent_;
  tEvent allExitedEvent_;
  tListLinks pending_;
  tListLinks workerList_;
  tWorkerThread workers_[N];
};

}  // namespace nZQLYXVEXAEXPERT_15_0::nZQXALT000
