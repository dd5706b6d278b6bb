#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <sys/types.h>

// Makes an output durable in parts while it is still being written, on a thread of its own, so that
// the one sync before the rename waits for little more than the last part.
class PDSyncBehind
{
  public:
    PDSyncBehind() = default;
    ~PDSyncBehind();
    PDSyncBehind(const PDSyncBehind&) = delete;
    PDSyncBehind& operator=(const PDSyncBehind&) = delete;

    // Asks for what has been written to fd so far to reach the disk; the first ask starts the thread.
    // Where no thread can be had, or in a child made by fork, the writeback is only started, here.
    void Ask(int fd, long written);
    // Ends the thread once the sync under way, and with answerAll every ask not yet answered, is done.
    // Gives 0, or the errno of the first sync that failed since the first ask: a later sync of the
    // file may no longer report it.
    int Stop(bool answerAll = false);

  private:
    // True in a child made by fork while the parent's thread ran: that thread is not there to join.
    bool Forked();
    static void* Start(void* self);
    void Run();

    std::mutex m_lock;
    std::condition_variable m_wake;
    // Only the owner's thread reads or writes these.
    pthread_t m_thread{};
    bool m_running = false;
    bool m_forked = false;
    pid_t m_owner = 0;
    // The thread and the owner share these, under the lock.
    int m_fd = -1;
    uint64_t m_asked = 0;  // asks so far
    uint64_t m_synced = 0; // asks a sync has answered
    bool m_stopping = false;
    bool m_answerAll = false;
    int m_error = 0;
};
