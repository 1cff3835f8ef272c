#pragma once
// Initialises COM on the calling thread for the life of the object (Windows:
// CoInitializeEx, apartment-threaded; POSIX: nothing). The module itself
// never does this; hosts and tests that load XML files do.
// [the thread that uses the DOM]

namespace sondrell::platform {

class ComScope {
public:
    ComScope();
    ~ComScope();
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    [[maybe_unused]] bool initialised = false;  // POSIX: nothing to undo
};

}  // namespace sondrell::platform
