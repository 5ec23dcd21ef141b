// Opening the module of one external-processor or alarm plug-in instance, the step both hosts
// share. A module name comes from the database, so it may only be a plain file name, opened
// from the core's own folder, never through the loader's search path. A row that needs its own
// globals gets a private copy: made fresh, in a new folder only this process can enter, opened
// and removed again at once, so no file of a predictable name is ever opened or left behind.
// The driver modules, which are shared and never closed, go through CCoreHubApp::LoadLibrary.
// Threads: any thread; nothing here is shared between calls.
#pragma once

#include <string>

class CModuleHandle;

// True for a name that can only mean a file in one folder: not empty, not "." or "..", no "/".
bool IsPlainModuleName(const std::string& name);

// Opens module from the core's folder into handle (RTLD_LAZY). With copy, a fresh copy named
// module + "." + the decimal procCode is opened instead; the copy and its folder are gone when
// this returns, whether the open succeeded or not. False when the name is not plain, the file
// cannot be copied or the loader refuses it (the reason is then in handle.Error()).
bool OpenPluginModule(const std::string& module, unsigned procCode, bool copy,
                      CModuleHandle& handle);
