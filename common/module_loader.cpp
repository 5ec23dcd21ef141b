// dlopen/dlsym/dlclose behind CModuleHandle. dlerror() is per thread in glibc, so reading it
// right after the failing call is enough; it is cleared before every look-up because a
// symbol's value may legitimately be null.
#include "common/module_loader.h"

#include <utility>

CModuleHandle::CModuleHandle(const std::string& path, int flags)
{
    // Open's result is dropped here, so a failed open is seen only through IsOpen(), LoaderError()
    // or Error().
    Open(path, flags);
}

CModuleHandle::~CModuleHandle()
{
    Close();
}

// The source is left with a null handle, so its destructor's Close does nothing and the library is
// closed by this object alone.
CModuleHandle::CModuleHandle(CModuleHandle&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)),
      m_path(std::move(other.m_path)),
      m_error(std::move(other.m_error)),
      m_fullError(std::move(other.m_fullError))
{
}

CModuleHandle& CModuleHandle::operator=(CModuleHandle&& other) noexcept
{
    if (this != &other) {
        // The handle this object held is closed before it takes over the other's; otherwise that
        // handle would stay loaded with no owner.
        Close();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_path = std::move(other.m_path);
        m_error = std::move(other.m_error);
        m_fullError = std::move(other.m_fullError);
    }
    return *this;
}

bool CModuleHandle::Open(const std::string& path, int flags)
{
    Close();
    m_path = path;
    // Both texts are cleared first, so a successful open leaves LoaderError() and Error() empty.
    m_error.clear();
    m_fullError.clear();
    m_handle = dlopen(path.c_str(), flags);
    if (m_handle == nullptr) {
        SetError(nullptr, dlerror());
        return false;
    }
    return true;
}

void CModuleHandle::Close()
{
    if (m_handle != nullptr) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}

void* CModuleHandle::RawSymbol(const char* name)
{
    if (m_handle == nullptr) {
        SetError(name, "library not open");
        return nullptr;
    }
    dlerror();
    void* sym = dlsym(m_handle, name);
    const char* err = dlerror();
    // A symbol that resolves to null is reported as a failure too, so callers can test the
    // returned pointer alone.
    if (err != nullptr || sym == nullptr) {
        SetError(name, err != nullptr ? err : "symbol is null");
        return nullptr;
    }
    m_error.clear();
    m_fullError.clear();
    return sym;
}

void CModuleHandle::SetError(const char* symbol, const char* loaderText)
{
    m_error = loaderText != nullptr ? loaderText : "unknown loader error";
    // For path libx.so, symbol init and loader text T this gives "libx.so: symbol 'init': T"; for
    // a failed open, "libx.so: T".
    m_fullError = m_path;
    if (symbol != nullptr) {
        m_fullError += ": symbol '";
        m_fullError += symbol;
        m_fullError += "'";
    }
    m_fullError += ": ";
    m_fullError += m_error;
}
