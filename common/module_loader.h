// CModuleHandle: the one owner of a dlopen handle in the project. Every run-time binding (the
// logger front, the pool client, the daemon opening the core, the plug-in hosts, the TDengine
// binding) opens its library through it, so errors read the same everywhere and no handle
// leaks. Moving hands the handle over; the destructor closes it. Not thread-safe per object.
#pragma once

#include <dlfcn.h>

#include <string>

class CModuleHandle {
public:
    CModuleHandle() = default;
    // Opens path at once (see Open); check IsOpen() afterwards.
    explicit CModuleHandle(const std::string& path, int flags = RTLD_LAZY);
    ~CModuleHandle();

    CModuleHandle(CModuleHandle&& other) noexcept;
    CModuleHandle& operator=(CModuleHandle&& other) noexcept;
    CModuleHandle(const CModuleHandle&) = delete;
    CModuleHandle& operator=(const CModuleHandle&) = delete;

    // Closes what this object held, then dlopen(path, flags). False on failure, with the
    // loader's text in LoaderError().
    bool Open(const std::string& path, int flags = RTLD_LAZY);
    void Close();

    bool IsOpen() const { return m_handle != nullptr; }
    void* Native() const { return m_handle; }
    const std::string& Path() const { return m_path; }

    // The raw dlerror() text of the last failure ("" after a success). glibc's texts for a
    // failed open already start with the file name.
    const std::string& LoaderError() const { return m_error; }
    // The last failure as one line naming the path (and the symbol, for a look-up).
    const std::string& Error() const { return m_fullError; }

    // Looks a symbol up; null when the library is not open or lacks the name (the reason is
    // then in LoaderError()/Error()).
    void* RawSymbol(const char* name);
    template <class T>
    T Symbol(const char* name)
    {
        return reinterpret_cast<T>(RawSymbol(name));
    }

private:
    void SetError(const char* symbol, const char* loaderText);

    void* m_handle = nullptr;
    std::string m_path;
    std::string m_error;
    std::string m_fullError;
};
