// CModuleApp: the base of every module's one application object (directory, module name,
// logger front, pool client with the rows kept through a database outage, INI document), and
// the settings readers over that document.
//
// How a module gets its own application class: derive from CModuleApp and define, in one
// source file of the module,
//     CModuleApp* CreateModuleApp() { return new CMyApp; }
// The module's load hook (module_frame.cpp) calls it, stores the object, sets path and module
// name and calls Init(). common/ carries a weak default that returns a plain CModuleApp, so
// test programs and tools that define nothing still get a working frame. Because every module
// links its own copy of kel_common with hidden visibility, each module has its own object.
// Reach it through getApp() (module_frame.h) or getAppAs<CMyApp>().
//
// Threads: path, name and settings are written only during the load hook and read without a
// lock afterwards; the logger front may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/module_frame.h"

class CLog;
class CDbhold;
class CPendingRows;
struct CIniDoc;

class CModuleApp {
public:
    CModuleApp();
    // Calls CModuleApp::Release(); a derived class that overrides Release calls its own from
    // its destructor.
    virtual ~CModuleApp();
    CModuleApp(const CModuleApp&) = delete;
    CModuleApp& operator=(const CModuleApp&) = delete;

    // Creates, each only while still missing: the logger front (module name as both names),
    // the INI document loaded from KelCfgPath() (a file that cannot be loaded is logged,
    // LogIniLoadFailure, and every setting takes its default), and the pool client with its
    // holder of kept rows, which writes first the rows this module kept on disk at its last
    // stop (pending_rows.h).
    // A derived Init calls this first, or only the parts it needs (below).
    virtual void Init();
    // Deletes the holder of kept rows (its last try, and keeping or logging what is left, need
    // the pool and the logger), the pool client, the INI document and the logger front, in
    // that order.
    virtual void Release();

    const std::string& GetPath() const { return m_path; }
    void SetPath(const std::string& path) { m_path = path; }
    const std::string& GetModuleName() const { return m_moduleName; }
    void SetModuleName(const std::string& name) { m_moduleName = name; }

    CLog* getLog() const { return m_log; }
    CDbhold* getDbHold() const { return m_dbHold; }
    // The rows this module writes straight to the database and keeps while it is away
    // (pending_rows.h); null without a pool client.
    CPendingRows* PendingRows() const { return m_pendingRows; }
    const CIniDoc* GetIni() const { return m_ini; }

    // The key's text; "" without a document or key.
    std::string getCfgString(const std::string& section, const std::string& key) const;
    // The key's integer (decimal, or hexadecimal after "0x", a leading minus allowed); def
    // without a document or key, or for a value that is empty or not wholly a number.
    int64_t getCfgInt(const std::string& section, const std::string& key, int64_t def) const;
    // true for t, T, y, Y, 1 or "on" first; false for f, F, n, N, 0 or "of"; else def.
    bool getCfgBool(const std::string& section, const std::string& key, int def) const;

    // The module catalogue's texts for a library that failed to load and for one that lacks
    // an interface function, with the library name in place of their "%s".
    std::string msgLoadDLLfailed(const std::string& name) const;
    std::string msgLoadDLLSymbolFailed(const std::string& name) const;

protected:
    // The three parts of Init, each creating its object only while it is missing.
    void InitLog();
    void InitPool();
    void InitIni();
    // The log line of a settings file that could not be loaded: the core's form, the error
    // "open config file(<path>) failed". The processors and the alarm plug-in override it with
    // their warning "Open config file failed".
    virtual void LogIniLoadFailure(const std::string& path) const;

    // A module whose catalogue words these texts differently sets its own; each carries one
    // "%s" for the library name (filled as text, never used as a printf format).
    void SetLoadFailureTexts(const std::string& loadFailed, const std::string& symbolFailed);

private:
    std::string m_path;        // directory of the module file, without a final "/"
    std::string m_moduleName;  // file name with its extension
    CLog* m_log = nullptr;
    CDbhold* m_dbHold = nullptr;
    CPendingRows* m_pendingRows = nullptr;
    CIniDoc* m_ini = nullptr;
    std::string m_loadFailedText;
    std::string m_symbolFailedText;
};

template <class T>
T* getAppAs()
{
    return static_cast<T*>(getApp());
}
