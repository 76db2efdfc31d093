// The regsvr32 stand-in: loads a library and calls its DllRegisterServer, or with /u its
// DllUnregisterServer. /s keeps it silent. Exit codes: 0 done, 1 bad arguments, 3 the
// library did not load, 4 it lacks the export, 5 the export failed.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

using TRegisterExport = std::int32_t (*)();

bool IsSwitch(const char* arg, const char* name)
{
    return (arg[0] == '/' || arg[0] == '-') && strcasecmp(arg + 1, name) == 0;
}

int Fail(bool silent, int code, const char* text, const char* detail)
{
    if (!silent)
        std::fprintf(stderr, "regsvr32: %s%s%s\n", text, detail ? ": " : "", detail ? detail : "");
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    bool unregister = false, silent = false;
    const char* library = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (IsSwitch(argv[i], "u"))
            unregister = true;
        else if (IsSwitch(argv[i], "s"))
            silent = true;
        else if (!library)
            library = argv[i];
        else
            return Fail(silent, 1, "unknown argument", argv[i]);
    }
    // A bare name would be looked up in the system's library folders: only a path is taken.
    if (!library || !std::strchr(library, '/'))
        return Fail(silent, 1, "usage: regsvr32 [/u] [/s] <library path>", nullptr);
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return Fail(silent, 3, "the library could not be loaded", dlerror());
    const char* name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto entry = reinterpret_cast<TRegisterExport>(dlsym(handle, name));
    if (!entry) {
        dlclose(handle);
        return Fail(silent, 4, "the library lacks the export", name);
    }
    const std::int32_t result = entry();
    dlclose(handle);
    if (result < 0)
        return Fail(silent, 5, "the export failed", name);
    if (!silent)
        std::printf("regsvr32: %s succeeded\n", name);
    return 0;
}
