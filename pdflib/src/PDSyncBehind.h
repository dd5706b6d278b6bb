#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/types.h>

// Makes an output durable in parts while it is still being written, on a thread of its own, so that
// the one sync before the rename waits for little more than the last part.
class PDSyncBehind
{
  public:
    PDSyncBehind();
    ~PDSyncBehind();
    PDSyncBehind(const PDSyncBehind&) = delete;
    PDSyncBehind& operator=(const PDSyncBehind&) = delete;

    // Asks for what has been written to fd so far to reach the disk; the first ask starts the thread.
    // Where no thread can be had, the writeback is only started, here.
    void Ask(int fd, long written);
    // Ends the thread once the sync under way, and with answerAll every ask not yet answered, is done.
    // Gives 0, or the errno of the first sync that failed since the first ask: a later sync of the
    // file may no longer report it.
    int Stop(bool answerAll = false);

  private:
    // What the thread and its owner share, under the lock.
    struct Shared {
        std::mutex lock;
        std::condition_variable wake;
        int fd = -1;
        uint64_t asked = 0;  // asks so far
        uint64_t synced = 0; // asks a sync has answered
        bool stopping = false;
        bool answerAll = false;
        int error = 0;
    };

    // In a child made by fork while the thread ran, forgets that thread, which the child does not have.
    void ForgetParentThread();
    static void* Start(void* self);
    void Run();

    // Only the owner's thread reads or writes these.
    std::unique_ptr<Shared> m_shared;
    pthread_t m_thread{};
    bool m_running = false;
    pid_t m_owner = 0;
};
