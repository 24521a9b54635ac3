#include "platform/random.hpp"

#include "platform/win32/wide.hpp"

#include <bcrypt.h>

namespace nimbrel::platform {

namespace {

// ProcessPrng lives in bcryptprimitives.dll and has no import library; it never fails.
using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

ProcessPrngFn process_prng() {
    static const ProcessPrngFn fn = [] {
        HMODULE module = ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return module ? reinterpret_cast<ProcessPrngFn>(reinterpret_cast<void*>(::GetProcAddress(module, "ProcessPrng")))
                      : nullptr;
    }();
    return fn;
}

}  // namespace

std::expected<void, Error> fill_random(std::span<std::byte> out) {
    auto* bytes = reinterpret_cast<PBYTE>(out.data());
    if (ProcessPrngFn prng = process_prng()) {
        prng(bytes, out.size());
        return {};
    }
    // Systems without ProcessPrng: the same source through the documented BCrypt call.
    std::size_t done = 0;
    while (done < out.size()) {
        ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 0x10000000));
        NTSTATUS status = ::BCryptGenRandom(nullptr, bytes + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status != 0) return win32::fail(ERROR_GEN_FAILURE);
        done += chunk;
    }
    return {};
}

}  // namespace nimbrel::platform
