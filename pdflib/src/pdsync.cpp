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

PDSyncBehind::PDSyncBehind() : m_shared(new Shared) {}

PDSyncBehind::~PDSyncBehind()
{
    Stop();
}

void PDSyncBehind::ForgetParentThread()
{
    if (!m_running || m_owner == ::getpid())
        return;
    // The parent's thread may have held the lock or waited for the wake-up when the child was made,
    // and destroying them would wait for that thread forever: the child leaves them as they are.
    static_cast<void>(m_shared.release());
    m_shared.reset(new Shared);
    m_running = false;
}

void PDSyncBehind::Ask(int fd, long written)
{
    ForgetParentThread();
    if (m_running) {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        if (m_shared->fd == fd) {
            ++m_shared->asked;
            m_shared->wake.notify_one();
            return;
        }
    }
    Stop();
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        m_shared->fd = fd;
        m_shared->asked = 1;
        m_shared->synced = 0;
        m_shared->stopping = false;
        m_shared->answerAll = false;
        m_shared->error = 0;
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
    ::sync_file_range(fd, 0, written, SYNC_FILE_RANGE_WRITE);
}

void* PDSyncBehind::Start(void* self)
{
    static_cast<PDSyncBehind*>(self)->Run();
    return nullptr;
}

void PDSyncBehind::Run()
{
    Shared& s = *m_shared;
    std::unique_lock<std::mutex> hold(s.lock);
    for (;;) {
        s.wake.wait(hold, [&s] { return s.stopping || s.asked > s.synced; });
        if (s.stopping && (!s.answerAll || s.asked == s.synced))
            return;
        // Every ask made before this sync starts is answered by it.
        const uint64_t answering = s.asked;
        const int fd = s.fd;
        hold.unlock();
        const int failed = ::fdatasync(fd) != 0 ? (errno ? errno : EIO) : 0;
        hold.lock();
        s.synced = answering;
        if (failed && !s.error)
            s.error = failed;
    }
}

int PDSyncBehind::Stop(bool answerAll)
{
    ForgetParentThread();
    if (!m_running)
        return 0;
    std::unique_lock<std::mutex> hold(m_shared->lock);
    m_shared->stopping = true;
    m_shared->answerAll = answerAll;
    m_shared->wake.notify_one();
    hold.unlock();
    pthread_join(m_thread, nullptr);
    m_running = false;
    hold.lock();
    m_shared->fd = -1;
    return m_shared->error;
}
