#include "vboard/web/page_server.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

namespace vboard::cli {

namespace {

// Beside the program itself, wherever it was started from.
std::string module_path() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::path(kPageServerModule) : program.parent_path() / kPageServerModule).string();
}

// Loaded for good: the server's library keeps threads and exit handlers of its own.
OpenPageServer load_module() {
    const std::string path = module_path();
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* why = module ? nullptr : dlerror();
    void* entry = module ? dlsym(module, kOpenPageServerSymbol) : nullptr;
    if (!entry) {
        if (module) why = dlerror();
        throw std::runtime_error("--web: the page's server did not load (" + std::string(why ? why : path) + ")");
    }
    return reinterpret_cast<OpenPageServer>(entry);
}

}  // namespace

std::unique_ptr<PageServer> open_page_server(EventLog& log, CommandQueue& commands, std::uint16_t port) {
    static const OpenPageServer open = load_module();
    return std::unique_ptr<PageServer>(open(log, commands, port));
}

}  // namespace vboard::cli
