#pragma once

#include <atomic>

namespace slicer {

// A flag one thread raises and another looks at.
class SharedFlag
{
public:
    void set() { m_set.store(true); }
    void clear() { m_set.store(false); }
    bool is_set() const { return m_set.load(); }

private:
    std::atomic<bool> m_set{false};
};

// A stop request: set by the UI thread, looked at by the worker.
class StopFlag : public SharedFlag
{
};

} // namespace slicer
