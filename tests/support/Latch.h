#pragma once

#include <condition_variable>
#include <mutex>

// Holds a stand-in (a port's open, a probe) until the test lets it go: a port that never
// answers while the test looks. A thread left waiting on it ends when the test opens it.
class Latch
{
public:
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};
