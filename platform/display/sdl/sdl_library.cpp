// SDL loaded by hand, the first time a window is wanted (sdl_library.h says why).
#include "platform/display/sdl/sdl_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/core/error_line.h"

namespace qx {
namespace {

[[noreturn]] void cannot_load(const std::string& why) {
    error_line("cannot load SDL (%s)", why.c_str());
    std::abort();
}

// What each function's pointer holds until SDL is loaded: a call loads it, then goes on to the
// function itself.
template <typename F, F* Slot>
struct Unloaded;
template <typename R, typename... A, R (**Slot)(A...)>
struct Unloaded<R (*)(A...), Slot> {
    static R call(A... args) {
        std::string why;
        if (!load_sdl(why)) cannot_load(why);
        return (*Slot)(args...);
    }
};

}  // namespace

// NOLINTBEGIN(bugprone-macro-parentheses): the arguments of these macros are names declared
// or assigned
#define QX_SDL_POINTER(name) decltype(&::name) name = Unloaded<decltype(&::name), &name>::call;
QX_SDL_FUNCTIONS(QX_SDL_POINTER)
#undef QX_SDL_POINTER

bool load_functions(const char* library, std::span<const LibraryFunction> functions,
                    std::string& why) {
    // RTLD_LOCAL: its names do not take part in resolving anyone else's.
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        why = error ? error : library;
        return false;
    }
    // Every address found before any is handed over: a library that lacks one is let go with no
    // pointer left into it.
    std::vector<void*> addresses;
    for (const LibraryFunction& f : functions) {
        void* address = dlsym(handle, f.name);
        if (!address) {
            why = std::string(library) + " has no " + f.name;
            dlclose(handle);
            return false;
        }
        addresses.push_back(address);
    }
    for (size_t i = 0; i < functions.size(); ++i)
        functions[i].take(addresses[i]);
    return true;
}

bool load_sdl(std::string& why) {
    static std::once_flag once;
    static bool loaded = false;
    static std::string failure;
    std::call_once(once, [] {
        static const LibraryFunction functions[] = {
#define QX_SDL_FUNCTION(name) \
    {#name, [](void* address) { name = reinterpret_cast<decltype(&::name)>(address); }},
            QX_SDL_FUNCTIONS(QX_SDL_FUNCTION)
#undef QX_SDL_FUNCTION
        };
        loaded = load_functions(kSdlLibrary, functions, failure);
    });
    if (!loaded) why = failure;
    return loaded;
}
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace qx
