// The Linux host: loads the application library from its data folder and runs it.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string executableDirectory()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    const std::string executable(path, static_cast<size_t>(length));
    return executable.substr(0, executable.find_last_of('/'));
}

} // namespace

int main(int argc, char **argv)
{
    const std::string library = executableDirectory() + "/data/libapp.so";
    void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        std::fprintf(stderr, "corvane_app: cannot load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    using Entry = int (*)(int, char **);
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, "corvane_app_main"));
    if (!entry) {
        std::fprintf(stderr, "corvane_app: %s has no entry corvane_app_main\n", library.c_str());
        return 1;
    }
    return entry(argc, argv);
}
