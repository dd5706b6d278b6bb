// The output's syncs in parts, behind the writer.
#include "PDSyncBehind.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// The thread only waits and syncs; it touches no memory allocator, so it costs its process no arena.
constexpr size_t kStack = 64 << 10;

} // namespace

PDSyncBehind::~PDSyncBehind()
{
    Stop();
}

bool PDSyncBehind::Forked()
{
    // A child made by fork has none of its parent's threads, and the lock may have been held by one.
    if (m_running && m_owner != ::getpid()) {
        m_running = false;
        m_forked = true;
    }
    return m_forked;
}

void PDSyncBehind::Ask(int fd, long written)
{
    if (!Forked() && m_running) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_fd == fd) {
            ++m_asked;
            m_wake.notify_one();
            return;
        }
    }
    Stop();
    if (!m_forked) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_fd = fd;
            m_asked = 1;
            m_synced = 0;
            m_stopping = false;
            m_answerAll = false;
            m_error = 0;
        }
        // The caller's signals stay with the caller's threads.
        sigset_t all, before;
        sigfillset(&all);
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) == 0) {
            pthread_attr_setstacksize(&attr, kStack);
            pthread_sigmask(SIG_SETMASK, &all, &before);
            m_running = pthread_create(&m_thread, &attr, &PDSyncBehind::Start, this) == 0;
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            pthread_attr_destroy(&attr);
        }
        if (m_running) {
            m_owner = ::getpid();
            return;
        }
    }
    ::sync_file_range(fd, 0, written, SYNC_FILE_RANGE_WRITE);
}

void* PDSyncBehind::Start(void* self)
{
    static_cast<PDSyncBehind*>(self)->Run();
    return nullptr;
}

void PDSyncBehind::Run()
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_wake.wait(hold, [this] { return m_stopping || m_asked > m_synced; });
        if (m_stopping && (!m_answerAll || m_asked == m_synced))
            return;
        // Every ask made before this sync starts is answered by it.
        const uint64_t answering = m_asked;
        const int fd = m_fd;
        hold.unlock();
        const int failed = ::fdatasync(fd) != 0 ? (errno ? errno : EIO) : 0;
        hold.lock();
        m_synced = answering;
        if (failed && !m_error)
            m_error = failed;
    }
}

int PDSyncBehind::Stop(bool answerAll)
{
    if (Forked() || !m_running)
        return 0;
    std::unique_lock<std::mutex> hold(m_lock);
    m_stopping = true;
    m_answerAll = answerAll;
    m_wake.notify_one();
    hold.unlock();
    pthread_join(m_thread, nullptr);
    m_running = false;
    hold.lock();
    m_fd = -1;
    return m_error;
}
