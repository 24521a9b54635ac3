#include "platform/text.hpp"

#include "platform/win32/wide.hpp"

namespace nimbrel::platform {

namespace win32 {

std::expected<std::wstring, Error> to_wide(std::string_view utf8) {
    if (utf8.find('\0') != std::string_view::npos) return fail(ERROR_INVALID_NAME);
    if (utf8.empty()) return std::wstring();
    int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return fail_last();
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string from_wide(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    // Without WC_ERR_INVALID_CHARS the conversion writes U+FFFD for an unpaired surrogate.
    int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace win32

namespace {

// Windows carries ICU as icu.dll (from Windows 10 1903 on); its C functions give the full case
// mappings and the White_Space property. Where it is missing, the system's own case mapping
// (LCMapStringEx, one unit for one) and character types stand in.
struct SystemIcu {
    using Case = int32_t(__cdecl*)(wchar_t*, int32_t, const wchar_t*, int32_t, const char*, int*);
    using Property = signed char(__cdecl*)(int32_t);
    Case to_lower = nullptr;
    Case to_upper = nullptr;
    Property is_white_space = nullptr;

    SystemIcu() {
        HMODULE icu = ::LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!icu) return;
        to_lower = reinterpret_cast<Case>(reinterpret_cast<void*>(::GetProcAddress(icu, "u_strToLower")));
        to_upper = reinterpret_cast<Case>(reinterpret_cast<void*>(::GetProcAddress(icu, "u_strToUpper")));
        is_white_space = reinterpret_cast<Property>(reinterpret_cast<void*>(::GetProcAddress(icu, "u_isUWhiteSpace")));
        if (!to_lower || !to_upper || !is_white_space) to_lower = to_upper = nullptr, is_white_space = nullptr;
    }
};

const SystemIcu& system_icu() {
    static const SystemIcu icu;
    return icu;
}

std::wstring wide_lossy(std::string_view utf8) {
    if (utf8.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string map_case(std::string_view utf8, bool lower) {
    std::wstring in = wide_lossy(utf8);
    if (in.empty()) return {};
    const SystemIcu& icu = system_icu();
    if (icu.to_lower) {
        auto mapping = lower ? icu.to_lower : icu.to_upper;
        std::wstring out(in.size() * 3 + 4, L'\0');
        int status = 0;
        int32_t n = mapping(out.data(), static_cast<int32_t>(out.size()), in.data(), static_cast<int32_t>(in.size()), "", &status);
        if (status <= 0 && n >= 0 && static_cast<std::size_t>(n) <= out.size()) {
            out.resize(static_cast<std::size_t>(n));
            return win32::from_wide(out);
        }
    }
    DWORD flags = lower ? LCMAP_LOWERCASE : LCMAP_UPPERCASE;
    int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, flags, in.data(), static_cast<int>(in.size()), nullptr, 0, nullptr, nullptr, 0);
    if (n <= 0) return win32::from_wide(in);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::LCMapStringEx(LOCALE_NAME_INVARIANT, flags, in.data(), static_cast<int>(in.size()), out.data(), n, nullptr, nullptr, 0);
    return win32::from_wide(out);
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    // Most names and child output are valid already: only the rest takes the round trip.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return win32::from_wide(wide_lossy(bytes));
}

std::string to_lower(std::string_view utf8) { return map_case(utf8, true); }

std::string to_upper(std::string_view utf8) { return map_case(utf8, false); }

bool is_white_space(char32_t c) {
    const SystemIcu& icu = system_icu();
    if (icu.is_white_space) return icu.is_white_space(static_cast<int32_t>(c)) != 0;
    // Without ICU: the system's space class, which also holds the four information separators
    // (U+001C to U+001F) that Unicode does not count as White_Space.
    if (c > 0xFFFF || (c >= 0x1C && c <= 0x1F)) return false;
    wchar_t unit = static_cast<wchar_t>(c);
    WORD type = 0;
    if (!::GetStringTypeW(CT_CTYPE1, &unit, 1, &type)) return false;
    return (type & C1_SPACE) != 0;
}

}  // namespace nimbrel::platform
