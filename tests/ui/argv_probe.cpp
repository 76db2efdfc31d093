// Stands in for the program of a command link: writes each argument it got (each ended by a
// NUL), the password variable, and whether that password shows in any process's command line,
// to the file named by LM_PROBE_OUT.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool InAnyCommandLine(const std::string& secret)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream file("/proc/" + name + "/cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (cmdline.find(secret) != std::string::npos)
            found = true;
    }
    closedir(proc);
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    const char* out = std::getenv("LM_PROBE_OUT");
    if (!out)
        return 2;
    const char* password = std::getenv("LOCKMERE_PASSWORD");
    const std::string secret = password ? password : "";
    const std::string temp = std::string(out) + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary);
        for (int i = 1; i < argc; ++i)
            file << argv[i] << '\0';
        file << "\n--password--" << '\0' << secret << '\0';
        file << (!secret.empty() && InAnyCommandLine(secret) ? "seen" : "unseen") << '\0';
    }
    return std::rename(temp.c_str(), out) == 0 ? 0 : 3;
}
