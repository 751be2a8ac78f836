#include "localization/dialog_localization.h"

#include "files/text.h"
#include "localization/language_file.h"
#include "localization/language_names.h"
#include "localization/strings.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>

namespace tolvik {

namespace {

// Low two bits of a combo box style: its kind.
constexpr LONG ComboBoxKindMask = 0x3;

// A language file may ask for any percentage: sizes and positions are worked out in 64 bits and
// kept within what a window coordinate can hold, so an absurd SIZE never overflows.
int ToCoordinate(std::int64_t value) noexcept {
    constexpr std::int64_t low = std::numeric_limits<int>::min();
    constexpr std::int64_t high = std::numeric_limits<int>::max();
    return static_cast<int>(value < low ? low : (value > high ? high : value));
}

// value × percent / 100, truncated toward zero.
std::int64_t Scale(std::int64_t value, int percent) noexcept {
    return value * percent / 100;
}

// A number of a SIZE text: an optional minus sign and decimal digits.
int ReadScaleNumber(const wchar_t* text) noexcept {
    bool negative = false;
    if (*text == L'-') {
        negative = true;
        ++text;
    }
    // Unsigned arithmetic wraps, so any run of digits is harmless.
    std::uint64_t value = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text)
        value = value * 10 + static_cast<std::uint64_t>(*text - L'0');
    if (negative)
        value = 0 - value;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// "$" name ":", cut to LanguageNameSize - 1 units, in the ANSI code page.
void FormatDialogPrefix(const wchar_t* name, char (&prefix)[LanguageNameSize]) noexcept {
    wchar_t wide[LanguageNameSize];
    std::size_t length = 0;
    auto append = [&](const wchar_t* part) {
        for (; *part != L'\0' && length < LanguageNameSize - 1; ++part)
            wide[length++] = *part;
    };
    append(L"$");
    append(name);
    append(L":");
    wide[length] = L'\0';
    WideToAnsi(wide, prefix, LanguageNameSize);
}

void ApplyControlTexts(HWND dialog, const wchar_t* name) noexcept {
    char prefix[LanguageNameSize];
    FormatDialogPrefix(name, prefix);
    const std::size_t prefixLength = std::strlen(prefix);
    wchar_t text[DialogTextSize];
    for (const LanguageName& entry : LanguageNameTable) {
        if (entry.id == 0 || std::strncmp(entry.name, prefix, prefixLength) != 0)
            continue;
        if (FindTextByName(entry.name, text, DialogTextSize))
            SetDlgItemTextW(dialog, entry.id, text);
    }
}

// Moves and resizes the dialog's children by the scale. wr is the dialog's window rectangle after
// its own resizing; top and left are the offsets of the client area the layout assumes.
void ScaleChildren(HWND dialog, const RECT& wr, int top, int left, int pw, int ph) noexcept {
    // In a mirrored dialog a child's x counts from the client area's right edge, so its offset
    // is measured from the window's right edge: otherwise children would swap sides, and most
    // would land outside the dialog.
    const bool mirrored = (GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
    HWND first = GetWindow(dialog, GW_CHILD);
    HWND child = first;
    for (int handled = 0; child != nullptr && handled < MaxScaledChildren; ++handled) {
        RECT r{};
        GetWindowRect(child, &r);
        const std::int64_t offset =
            mirrored ? std::int64_t{wr.right} - r.right : std::int64_t{r.left} - wr.left;
        const std::int64_t x = Scale(offset - left, pw);
        const std::int64_t y = Scale(std::int64_t{r.top} - top - wr.top, ph);
        const std::int64_t w = Scale(std::int64_t{r.right} - r.left + 1, pw);
        std::int64_t h = Scale(std::int64_t{r.bottom} - r.top + 1, ph);
        if (IsComboBox(child) &&
            (GetWindowLongW(child, GWL_STYLE) & ComboBoxKindMask) != CBS_SIMPLE) {
            // The height of a drop-down combo box includes its list: keep the list in proportion.
            RECT d{};
            SendMessageW(child, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&d));
            h += Scale(std::int64_t{d.bottom} - d.top + 1, ph);
        }
        SetWindowPos(child, nullptr, ToCoordinate(x), ToCoordinate(y), ToCoordinate(w),
                     ToCoordinate(h), SWP_NOZORDER | SWP_NOOWNERZORDER);
        child = GetWindow(child, GW_HWNDNEXT);
        if (child == first)
            break;
    }
}

} // namespace

void LocalizeDialog(HWND dialog, const wchar_t* name) noexcept {
    if (name == nullptr)
        return;
    ApplyControlTexts(dialog, name);

    int pw = 0;
    int ph = 0;
    const bool scaled = GetDialogScale(name, pw, ph);

    RECT wr{};
    GetWindowRect(dialog, &wr);
    RECT client{};
    GetClientRect(dialog, &client);
    // The layout counts the window rectangle inclusively: one more than its difference.
    const std::int64_t cw = client.right;
    const std::int64_t ch = client.bottom;
    const std::int64_t windowWidth = std::int64_t{wr.right} - wr.left + 1;
    const std::int64_t windowHeight = std::int64_t{wr.bottom} - wr.top + 1;
    const std::int64_t fw = windowWidth - cw;
    const std::int64_t fh = windowHeight - ch;

    if (scaled) {
        const std::int64_t newWidth = Scale(cw, pw) + fw;
        const std::int64_t newHeight = Scale(ch, ph) + fh;
        std::int64_t x = wr.left + (windowWidth - newWidth) / 2;
        std::int64_t y = wr.top + (windowHeight - newHeight) / 2;
        if (x < 0)
            x = 0;
        if (y < 0)
            y = 0;
        UINT flags = SWP_NOZORDER | SWP_NOOWNERZORDER;
        // A centred dialog stays centred; any other keeps its top-left corner.
        if ((GetWindowLongPtrW(dialog, GWL_STYLE) & DS_CENTER) == 0)
            flags |= SWP_NOMOVE;
        SetWindowPos(dialog, nullptr, ToCoordinate(x), ToCoordinate(y), ToCoordinate(newWidth),
                     ToCoordinate(newHeight), flags);
        GetWindowRect(dialog, &wr);
    }

    wchar_t caption[DialogTextSize];
    if (FindDialogText(name, L"CAPTION", caption, DialogTextSize))
        SetWindowTextW(dialog, caption);

    if (!scaled)
        return;
    const int top = ToCoordinate(fh - GetSystemMetrics(SM_CYDLGFRAME));
    const int left = ToCoordinate(fw / 2);
    ScaleChildren(dialog, wr, top, left, pw, ph);
}

bool ParseDialogScale(const wchar_t* text, int& widthPercent, int& heightPercent) noexcept {
    widthPercent = 0;
    heightPercent = 0;
    if (text == nullptr)
        return false;
    const wchar_t* asterisk = std::wcschr(text, L'*');
    if (asterisk == nullptr)
        return false;
    widthPercent = ReadScaleNumber(text);
    heightPercent = ReadScaleNumber(asterisk + 1);
    return widthPercent > 0 && heightPercent > 0 && !(widthPercent == 100 && heightPercent == 100);
}

bool GetDialogScale(const wchar_t* name, int& widthPercent, int& heightPercent) noexcept {
    widthPercent = 0;
    heightPercent = 0;
    wchar_t text[DialogScaleTextSize];
    if (name == nullptr || !FindDialogText(name, L"SIZE", text, DialogScaleTextSize))
        return false;
    return ParseDialogScale(text, widthPercent, heightPercent);
}

void SetDialogRtlLayout(HWND window) noexcept {
    if (!IsRightToLeft())
        return;
    const LONG style = GetWindowLongW(window, GWL_EXSTYLE);
    SetWindowLongW(window, GWL_EXSTYLE, style | WS_EX_LAYOUTRTL);
}

void KeepLeftToRightReading(HWND window) noexcept {
    if (!IsRightToLeft())
        return;
    const LONG style = GetWindowLongW(window, GWL_EXSTYLE);
    SetWindowLongW(window, GWL_EXSTYLE, style & ~static_cast<LONG>(WS_EX_RTLREADING));
}

bool IsComboBox(HWND window) noexcept {
    wchar_t name[ClassNameSize];
    const int length = GetClassNameW(window, name, static_cast<int>(ClassNameSize));
    if (length <= 0)
        return false;
    return std::wcscmp(name, L"ComboBox") == 0;
}

} // namespace tolvik
