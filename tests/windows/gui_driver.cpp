// Drives the running vandrel1.exe the way a user does and checks what it shows.
//
// The driver is a Windows program of its own: it finds the window by its class, its controls
// by their ids, and works them from outside: a click on a list line is a posted button-down
// and button-up at the line's place, a directory is opened with a posted double-click, a
// name is typed with WM_SETTEXT, buttons are pressed with posted BM_CLICK (posted, so that a
// modal box opened by the click cannot block the driver). A message box is a "#32770" window
// of the program's process: its title, its text (the static control 0xFFFF), its visible
// buttons and its icon are read and compared with what is expected; the icon is told by
// comparing its pixels on the screen with the system's four message box icons. Every wait
// polls with a bound, so a missing window or box fails the check instead of hanging.
//
// Usage (working directory: the directory the program was started in):
//   gui_driver wait [FILE]             wait for the window, create FILE, exit 0
//   gui_driver scenario CODEC GONE     the conversion scenario; CODEC (mo7k or j4r9) packs
//                                      the file that is later unpacked with j4r9 selected;
//                                      GONE is the directory behind drive Y:, removed here
//                                      to make a drive that cannot be switched to
//   gui_driver no-library              the program was started without vandrel1.dll
// Results go to standard output, one "ok" or "FAIL" line per check; exit status 0 when all
// passed. The scenario stops at the first failure: later steps depend on earlier ones.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "window_ids.h"

namespace {

const wchar_t caption[] = L"mo7k j4r9 圧縮 解凍 ﾂｰﾙ v0.1";
const wchar_t title_main[] = L"mo7k j4r9 圧縮 解凍 ﾂｰﾙ";
const wchar_t title_error[] = L"mo7k j4r9 圧縮 解凍ﾂｰﾙ";

int failures = 0;
HWND main_window;
DWORD app_process;

std::string utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

bool check(bool ok, const std::string& what) {
    std::printf("%s - %s\n", ok ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
    return ok;
}

[[noreturn]] void stop_here() {
    std::printf("stopping: %d check(s) failed\n", failures);
    std::fflush(stdout);
    if (main_window) PostMessageW(main_window, WM_CLOSE, 0, 0);
    std::exit(1);
}

void require(bool ok, const std::string& what) {
    if (!check(ok, what)) stop_here();
}

template <class F> bool wait_for(F condition, DWORD milliseconds) {
    DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        if (GetTickCount() - start > milliseconds) return false;
        Sleep(50);
    }
}

LRESULT send(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(hwnd, message, wparam, lparam, SMTO_ABORTIFHUNG, 5000, &result))
        return -1;
    return static_cast<LRESULT>(result);
}

std::wstring text_of(HWND hwnd) {
    wchar_t buffer[1024] = L"";
    send(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer));
    return buffer;
}

HWND control(int id) { return GetDlgItem(main_window, id); }

std::vector<std::wstring> list_lines(HWND list) {
    std::vector<std::wstring> lines;
    LRESULT count = send(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t buffer[MAX_PATH * 2] = L"";
        if (send(list, LB_GETTEXTLEN, i, 0) < MAX_PATH * 2)
            send(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buffer));
        lines.push_back(buffer);
    }
    return lines;
}

std::wstring trimmed(const std::wstring& s) {
    size_t start = s.find_first_not_of(L' ');
    return start == std::wstring::npos ? L"" : s.substr(start);
}

int find_line(HWND list, const std::wstring& name) {
    std::vector<std::wstring> lines = list_lines(list);
    for (size_t i = lines.size(); i-- > 0;)
        if (trimmed(lines[i]) == name) return static_cast<int>(i);
    return -1;
}

bool has_line(HWND list, const std::wstring& name) { return find_line(list, name) >= 0; }

// A click (or double-click) on a line of a list box, at the middle of the line.
void click_line(HWND list, int index, bool twice) {
    send(list, LB_SETTOPINDEX, index, 0);
    RECT r = {};
    send(list, LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r));
    LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(list, WM_LBUTTONUP, 0, at);
    if (twice) {
        PostMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        PostMessageW(list, WM_LBUTTONUP, 0, at);
    }
}

void click_file(int list_id, const std::wstring& name, int text_id) {
    HWND list = control(list_id);
    int index = find_line(list, name);
    require(index >= 0, "the file list shows " + utf8(name));
    click_line(list, index, false);
    require(wait_for([&] { return text_of(control(text_id)) == name; }, 10000),
            "clicking " + utf8(name) + " puts its name in the name box");
}

// Opens a directory of a directory list: a line by name, or the parent (the line above the
// current one) when name is empty.
void open_dir(int list_id, const std::wstring& name) {
    HWND list = control(list_id);
    int index =
        name.empty() ? static_cast<int>(send(list, LB_GETCURSEL, 0, 0)) - 1 : find_line(list, name);
    require(index >= 0, "the directory list shows " + (name.empty() ? "a parent" : utf8(name)));
    std::vector<std::wstring> before = list_lines(list);
    std::wstring target = trimmed(before[index]);
    click_line(list, index, true);
    // Opened: the lines changed and the target is the selected (current) one.
    require(wait_for(
                [&] {
                    LRESULT sel = send(list, LB_GETCURSEL, 0, 0);
                    std::vector<std::wstring> lines = list_lines(list);
                    return lines != before && sel >= 0 && static_cast<size_t>(sel) < lines.size() &&
                           trimmed(lines[sel]) == target;
                },
                10000),
            "double-clicking opens " + utf8(target));
}

void set_text(int id, const std::wstring& text) {
    send(control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    require(text_of(control(id)) == text, "typed \"" + utf8(text) + "\"");
}

void press(int id) { PostMessageW(control(id), BM_CLICK, 0, 0); }

bool checked(int id) { return send(control(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

// Picks a drive in a drive list as the user does: the line is selected and the list tells
// the window (posted: the change may open a box).
void select_drive(int list_id, wchar_t letter) {
    HWND drive = control(list_id);
    LRESULT found = -1;
    std::string drives;
    for (LRESULT i = 0, n = send(drive, CB_GETCOUNT, 0, 0); i < n; ++i) {
        wchar_t line[MAX_PATH * 2] = L"";
        if (send(drive, CB_GETLBTEXTLEN, i, 0) < MAX_PATH * 2)
            send(drive, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(line));
        drives += " \"" + utf8(line) + "\"";
        if (line[0] == letter && line[1] == L':') found = i;
    }
    require(found >= 0,
            "the drive list shows " + utf8(std::wstring(1, letter)) + ": among" + drives);
    send(drive, CB_SETCURSEL, found, 0);
    PostMessageW(main_window, WM_COMMAND, MAKEWPARAM(list_id, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(drive));
}

// ---- message boxes ---------------------------------------------------------------------

struct box_find {
    HWND found;
};

BOOL CALLBACK find_box(HWND hwnd, LPARAM param) {
    wchar_t cls[64] = L"";
    GetClassNameW(hwnd, cls, 64);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == app_process && lstrcmpW(cls, L"#32770") == 0 && IsWindowVisible(hwnd)) {
        reinterpret_cast<box_find*>(param)->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

HWND current_box() {
    box_find f = {nullptr};
    EnumWindows(find_box, reinterpret_cast<LPARAM>(&f));
    return f.found;
}

struct button_find {
    std::vector<std::pair<int, HWND>> buttons;
    HWND icon;
};

BOOL CALLBACK find_parts(HWND hwnd, LPARAM param) {
    auto* parts = reinterpret_cast<button_find*>(param);
    wchar_t cls[64] = L"";
    GetClassNameW(hwnd, cls, 64);
    if (!IsWindowVisible(hwnd)) return TRUE;
    LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    if (lstrcmpiW(cls, L"Button") == 0) parts->buttons.push_back({GetDlgCtrlID(hwnd), hwnd});
    if (lstrcmpiW(cls, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) parts->icon = hwnd;
    return TRUE;
}

enum box_icon { icon_none, icon_stop, icon_question, icon_exclamation, icon_information };

const char* icon_name(int icon) {
    static const char* names[] = {"none", "stop", "question", "exclamation", "information"};
    return names[icon];
}

// Which system icon the box shows: its pixels on the screen against each system icon drawn
// on the box's own background.
int read_icon(HWND icon_control, long* difference) {
    *difference = -1;
    if (icon_control == nullptr) return icon_none;
    RECT r;
    GetWindowRect(icon_control, &r);
    int w = GetSystemMetrics(SM_CXICON), h = GetSystemMetrics(SM_CYICON);
    HDC screen = GetDC(nullptr);
    HDC shot = CreateCompatibleDC(screen), ref = CreateCompatibleDC(screen);
    HBITMAP shot_bits = CreateCompatibleBitmap(screen, w, h);
    HBITMAP ref_bits = CreateCompatibleBitmap(screen, w, h);
    SelectObject(shot, shot_bits);
    SelectObject(ref, ref_bits);
    BitBlt(shot, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    COLORREF ground = GetPixel(shot, 0, 0);
    const LPCWSTR ids[] = {nullptr, IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION, IDI_ASTERISK};
    int best = icon_none;
    long best_diff = -1;
    for (int i = 1; i <= 4; ++i) {
        HBRUSH brush = CreateSolidBrush(ground);
        RECT all = {0, 0, w, h};
        FillRect(ref, &all, brush);
        DeleteObject(brush);
        DrawIconEx(ref, 0, 0, LoadIconW(nullptr, ids[i]), w, h, 0, nullptr, DI_NORMAL);
        long diff = 0;
        for (int y = 0; y < h; y += 2)
            for (int x = 0; x < w; x += 2) {
                COLORREF a = GetPixel(shot, x, y), b = GetPixel(ref, x, y);
                diff += std::abs(GetRValue(a) - GetRValue(b)) +
                        std::abs(GetGValue(a) - GetGValue(b)) +
                        std::abs(GetBValue(a) - GetBValue(b));
            }
        if (best_diff < 0 || diff < best_diff) best_diff = diff, best = i;
    }
    DeleteDC(shot);
    DeleteDC(ref);
    DeleteObject(shot_bits);
    DeleteObject(ref_bits);
    ReleaseDC(nullptr, screen);
    *difference = best_diff;
    return best;
}

std::string button_names(const std::vector<std::pair<int, HWND>>& buttons) {
    std::string names;
    for (const auto& [id, hwnd] : buttons) {
        const char* name = id == IDOK       ? "OK"
                           : id == IDYES    ? "Yes"
                           : id == IDNO     ? "No"
                           : id == IDRETRY  ? "Retry"
                           : id == IDCANCEL ? "Cancel"
                                            : "other";
        names += names.empty() ? name : std::string("+") + name;
    }
    return names;
}

// Waits for a box, checks it, presses the given button and waits until the box is gone.
// An empty text accepts any non-empty text.
void expect_box(const wchar_t* title, const std::wstring& text, const char* buttons, int icon,
                int press_id, const std::string& what) {
    HWND box = nullptr;
    require(wait_for([&] { return (box = current_box()) != nullptr; }, 30000),
            what + ": a message box appears");
    std::wstring shown_title = text_of(box);
    std::wstring shown_text = text_of(GetDlgItem(box, 0xFFFF));
    button_find parts = {{}, nullptr};
    EnumChildWindows(box, find_parts, reinterpret_cast<LPARAM>(&parts));
    std::string shown_buttons = button_names(parts.buttons);
    // The icon is read from the screen once the box has painted it: until one of the
    // system icons matches it pixel for pixel, for at most a few seconds.
    int shown_icon = icon_none;
    long difference = -1;
    wait_for([&] { return (shown_icon = read_icon(parts.icon, &difference)), difference == 0; },
             5000);
    check(shown_title == title, what + ": title \"" + utf8(shown_title) + "\"");
    check(text.empty() ? !shown_text.empty() : shown_text == text,
          what + ": text \"" + utf8(shown_text) + "\"");
    check(shown_buttons == buttons, what + ": buttons " + shown_buttons);
    check(shown_icon == icon,
          what + ": icon " + icon_name(shown_icon) +
              (difference ? " (nearest, off by " + std::to_string(difference) + ")" : ""));
    HWND button = GetDlgItem(box, press_id);
    require(button != nullptr, what + ": the button to press exists");
    PostMessageW(button, BM_CLICK, 0, 0);
    require(wait_for([&] { return !IsWindow(box) || !IsWindowVisible(box); }, 10000),
            what + ": the box closes");
    if (failures) stop_here();
}

// Whether every control of the form is enabled (or, with false, every one disabled).
bool all_enabled(bool enabled) {
    for (int id = ID_FRAME1; id <= ID_COMMAND1; ++id)
        if ((IsWindowEnabled(control(id)) != 0) != enabled) return false;
    return true;
}

void wait_enabled(const std::string& what) {
    require(wait_for([] { return all_enabled(true); }, 10000),
            what + ": the window is enabled again");
}
// ---- files -----------------------------------------------------------------------------

bool read_file(const std::wstring& path, std::vector<uint8_t>* data) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    data->clear();
    uint8_t buffer[65536];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
        data->insert(data->end(), buffer, buffer + got);
    CloseHandle(h);
    return true;
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void touch(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    require(h != INVALID_HANDLE_VALUE, "created " + utf8(path));
    CloseHandle(h);
}

bool has_header(const std::vector<uint8_t>& data, uint8_t type, uint32_t size) {
    static const uint8_t signature[15] = {0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 'T',
                                          'A',  'L',  'O',  'Q',  'C',  'M',  'P'};
    if (data.size() < 20 || data[0] != type) return false;
    for (int i = 0; i < 15; ++i)
        if (data[1 + i] != signature[i]) return false;
    uint32_t stored = data[16] | data[17] << 8 | data[18] << 16 | uint32_t(data[19]) << 24;
    return stored == size;
}

// ---- the window ------------------------------------------------------------------------

void find_window() {
    require(wait_for(
                [] {
                    main_window = FindWindowW(VANDREL_MAIN_CLASS, nullptr);
                    return main_window != nullptr && IsWindowVisible(main_window);
                },
                90000),
            "the window appears");
    GetWindowThreadProcessId(main_window, &app_process);
    // The lists are filled while the window is created; wait until the program is idle.
    require(wait_for([] { return send(main_window, WM_NULL, 0, 0) == 0; }, 30000),
            "the window answers");
}

struct placed {
    int id;
    const wchar_t* caption;       // nullptr: not compared
    int left, top, width, height; // twips, relative to the window's client area
};

// The form, in tab order, with the frames' offsets added to what they contain.
const placed form[] = {
    {ID_FRAME1, L"ﾓｰﾄﾞ選択", 6840, 120, 1455, 975},
    {ID_FRAME2, L"圧縮形式", 6840, 1200, 1455, 975},
    {ID_OPTMODE0, L"圧縮", 6840 + 240, 120 + 240, 975, 255},
    {ID_OPTMODE1, L"解凍", 6840 + 240, 120 + 600, 975, 255},
    {ID_OPTTYPE0, L"mo7k", 6840 + 240, 1200 + 240, 1095, 255},
    {ID_OPTTYPE1, L"j4r9", 6840 + 240, 1200 + 600, 1095, 255},
    {ID_FRAME3, L"入力ﾌｧｲﾙ", 120, 120, 6495, 2295},
    {ID_DRIVE1, nullptr, 120 + 120, 120 + 240, 2895, 300},
    {ID_DIR1, nullptr, 120 + 120, 120 + 600, 2895, 1560},
    {ID_FILE1, nullptr, 120 + 3120, 120 + 600, 3255, 1530},
    {ID_FRAME4, L"出力ﾌｧｲﾙ", 120, 2520, 6495, 2295},
    {ID_FILE2, nullptr, 120 + 3120, 2520 + 600, 3255, 1530},
    {ID_DIR2, nullptr, 120 + 120, 2520 + 600, 2895, 1560},
    {ID_DRIVE2, nullptr, 120 + 120, 2520 + 240, 2895, 300},
    {ID_FILENAME2, L"", 120 + 3120, 2520 + 240, 3255, 270},
    {ID_FILENAME1, L"", 120 + 3120, 120 + 240, 3255, 270},
    {ID_COMMAND1, L"実行", 6840, 4080, 1455, 735},
};

void check_form() {
    check(text_of(main_window) == caption, "caption \"" + utf8(text_of(main_window)) + "\"");
    LONG style = GetWindowLongW(main_window, GWL_STYLE);
    check((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU) &&
              !(style & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX)),
          "fixed single border, no maximize or minimize button");
    HDC screen = GetDC(nullptr);
    int dpi_x = GetDeviceCaps(screen, LOGPIXELSX), dpi_y = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    auto px = [&](int twips) { return MulDiv(twips, dpi_x, 1440); };
    auto py = [&](int twips) { return MulDiv(twips, dpi_y, 1440); };
    RECT client;
    GetClientRect(main_window, &client);
    check(client.right == px(8415) && client.bottom == py(4935),
          "client area " + std::to_string(client.right) + "x" + std::to_string(client.bottom));

    // Every control in tab order (the order of the window's children), at its place, with
    // its caption; one line for each control that is not.
    HWND child = GetWindow(main_window, GW_CHILD);
    int misplaced = 0;
    for (const placed& p : form) {
        std::string name = "control " + std::to_string(p.id);
        if (child == nullptr || GetDlgCtrlID(child) != p.id) {
            check(false, name + " is not next in tab order");
            break;
        }
        RECT r;
        GetWindowRect(child, &r);
        MapWindowPoints(nullptr, main_window, reinterpret_cast<POINT*>(&r), 2);
        // A drive list is at least as tall as the form says; its font may need more.
        int height = r.bottom - r.top;
        bool drive = p.id == ID_DRIVE1 || p.id == ID_DRIVE2;
        bool close = std::abs(r.left - px(p.left)) <= 1 && std::abs(r.top - py(p.top)) <= 1 &&
                     std::abs(r.right - r.left - px(p.width)) <= 1 &&
                     (drive ? height >= py(p.height) - 1 : std::abs(height - py(p.height)) <= 1);
        if (!close)
            ++misplaced,
                check(false, name + " at " + std::to_string(r.left) + "," + std::to_string(r.top) +
                                 " size " + std::to_string(r.right - r.left) + "x" +
                                 std::to_string(r.bottom - r.top));
        if (p.caption && text_of(child) != p.caption)
            ++misplaced, check(false, name + " caption \"" + utf8(text_of(child)) + "\"");
        child = GetWindow(child, GW_HWNDNEXT);
    }
    check(misplaced == 0, "all 17 controls in tab order, at their places, with their captions");
    check(checked(ID_OPTMODE0) && !checked(ID_OPTMODE1) && checked(ID_OPTTYPE0) &&
              !checked(ID_OPTTYPE1),
          "compress and mo7k are selected at start");
    LONG edit1 = GetWindowLongW(control(ID_FILENAME1), GWL_STYLE);
    LONG edit2 = GetWindowLongW(control(ID_FILENAME2), GWL_STYLE);
    check((edit1 & ES_READONLY) && !(edit2 & ES_READONLY),
          "filename1 is locked, filename2 editable");
}

// The program file's version information and icon, read from the running program's file.
void check_resources() {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, app_process);
    wchar_t exe[MAX_PATH] = L"";
    DWORD size = MAX_PATH;
    bool named = process && QueryFullProcessImageNameW(process, 0, exe, &size);
    if (process) CloseHandle(process);
    require(named, "the program's file is " + utf8(exe));

    DWORD handle = 0;
    std::vector<uint8_t> info(GetFileVersionInfoSizeW(exe, &handle));
    require(!info.empty() &&
                GetFileVersionInfoW(exe, 0, static_cast<DWORD>(info.size()), info.data()),
            "the program has version information");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    check(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) &&
              fixed->dwFileVersionMS == 0x00010000 && fixed->dwFileVersionLS == 0 &&
              fixed->dwProductVersionMS == 0x00010000 && fixed->dwProductVersionLS == 0,
          "file and product version 1.0.0.0");
    WORD* translation = nullptr;
    require(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                           reinterpret_cast<void**>(&translation), &length) &&
                length >= 4,
            "the version information names its language");
    wchar_t block[64];
    std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
    auto value = [&](const wchar_t* name) {
        wchar_t* text = nullptr;
        UINT n = 0;
        std::wstring key = std::wstring(block) + name;
        return VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &n) && n
                   ? std::wstring(text)
                   : std::wstring();
    };
    check(value(L"ProductName") == caption, "product name \"" + utf8(value(L"ProductName")) + "\"");
    check(value(L"ProductVersion") == L"1.00" && value(L"FileVersion") == L"1.00",
          "version text \"" + utf8(value(L"ProductVersion")) + "\"");

    // The icon: one 32 x 32 image in 16 colours (the icon group's directory entries).
    HMODULE module = LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC group =
        module ? FindResourceW(module, MAKEINTRESOURCEW(IDI_VANDREL1), RT_GROUP_ICON) : nullptr;
    const uint8_t* dir =
        group ? static_cast<const uint8_t*>(LockResource(LoadResource(module, group))) : nullptr;
    bool icon_ok = false;
    if (dir) {
        int count = dir[4] | dir[5] << 8;
        for (int i = 0; i < count; ++i) {
            const uint8_t* e = dir + 6 + 14 * i; // width, height, colours, 0, planes, bits...
            if (e[0] == 32 && e[1] == 32 && e[2] == 16 && (e[6] | e[7] << 8) == 4) icon_ok = true;
        }
    }
    if (module) FreeLibrary(module);
    check(icon_ok, "the program's icon is 32 x 32 in 16 colours");
}

void scenario(const std::wstring& codec, const std::wstring& gone) {
    find_window();
    check_form();
    check_resources();
    if (failures) stop_here();
    const bool mo7k = codec == L"mo7k";

    // No file clicked in File1: the input path ends in "\" and the input cannot be opened.
    set_text(ID_FILENAME2, L"none.vdr");
    press(ID_COMMAND1);
    expect_box(title_error, L"入力ﾌｧｲﾙのｵｰﾌﾟﾝに失敗しました。", "OK", icon_exclamation, IDOK,
               "no input file");
    wait_enabled("no input file");
    check(!exists(L"none.vdr"), "no input file: nothing is written");

    // Into the input directory: every file is listed, hidden ones too.
    open_dir(ID_DIR1, L"in");
    require(wait_for([] { return has_line(control(ID_FILE1), L"sample.txt"); }, 10000),
            "File1 follows Dir1");
    check(has_line(control(ID_FILE1), L".hidden.txt"), "File1 lists a hidden file");
    check(text_of(control(ID_FILENAME1)).empty(), "a new input directory empties filename1");
    click_file(ID_FILE1, L"sample.txt", ID_FILENAME1);

    // Another output directory keeps the output name.
    open_dir(ID_DIR2, L"out");
    require(wait_for([] { return has_line(control(ID_FILE2), L"existing.vdr"); }, 10000),
            "File2 follows Dir2");
    check(text_of(control(ID_FILENAME2)) == L"none.vdr", "a new output directory keeps filename2");

    // A new output name: no question, the conversion runs.
    set_text(ID_FILENAME2, L"sample.vdr");
    if (!mo7k) {
        press(ID_OPTTYPE1);
        require(wait_for([] { return checked(ID_OPTTYPE1) && !checked(ID_OPTTYPE0); }, 5000),
                "j4r9 selected");
    }
    press(ID_COMMAND1);
    expect_box(title_main, L"正常終了しました。", "OK", icon_information, IDOK, "new output");
    wait_enabled("new output");
    std::vector<uint8_t> source, packed, again;
    require(read_file(L"in\\sample.txt", &source), "read in\\sample.txt");
    require(read_file(L"out\\sample.vdr", &packed), "out\\sample.vdr written");
    check(has_header(packed, mo7k ? 0x82 : 0x81, static_cast<uint32_t>(source.size())),
          "out\\sample.vdr has the compressed-file header");
    check(has_line(control(ID_FILE2), L"sample.vdr"), "File2 lists the new file");

    // An existing output, answered No: cancelled, nothing written, lists not re-read.
    press(ID_COMMAND1);
    HWND box = nullptr;
    require(wait_for([&] { return (box = current_box()) != nullptr; }, 30000), "question box");
    check(all_enabled(false), "while the command runs every control is disabled");
    touch(L"in\\late.txt");
    touch(L"out\\late.txt");
    expect_box(title_main, L"出力ﾌｧｲﾙと同名のﾌｧｲﾙが存在します。上書きしますか？", "Yes+No",
               icon_question, IDNO, "existing output");
    expect_box(title_main, L"中止しました。", "OK", icon_exclamation, IDOK, "answered No");
    wait_enabled("answered No");
    check(read_file(L"out\\sample.vdr", &again) && again == packed, "No leaves the file as it was");
    check(!has_line(control(ID_FILE1), L"late.txt") && !has_line(control(ID_FILE2), L"late.txt"),
          "No leaves both file lists as they were");

    // An existing output whose length does not fit 32 bits (4 GiB - 1 bytes, sparse) is
    // still an existing file: the question is asked.
    set_text(ID_FILENAME2, L"huge.bin");
    press(ID_COMMAND1);
    expect_box(title_main, L"出力ﾌｧｲﾙと同名のﾌｧｲﾙが存在します。上書きしますか？", "Yes+No",
               icon_question, IDNO, "existing output of 4 GiB - 1 bytes");
    expect_box(title_main, L"中止しました。", "OK", icon_exclamation, IDOK, "huge: answered No");
    wait_enabled("huge: answered No");

    // An existing empty output, answered Yes: converted, and the lists are re-read.
    set_text(ID_FILENAME2, L"existing.vdr");
    press(ID_COMMAND1);
    expect_box(title_main, L"出力ﾌｧｲﾙと同名のﾌｧｲﾙが存在します。上書きしますか？", "Yes+No",
               icon_question, IDYES, "existing empty output");
    expect_box(title_main, L"正常終了しました。", "OK", icon_information, IDOK, "answered Yes");
    wait_enabled("answered Yes");
    check(read_file(L"out\\existing.vdr", &again) && again == packed,
          "Yes overwrites the file with the conversion");
    check(has_line(control(ID_FILE1), L"late.txt") && has_line(control(ID_FILE2), L"late.txt"),
          "after a conversion both file lists are re-read");

    // An empty output name: the output path is the directory, no question, status 2.
    set_text(ID_FILENAME2, L"");
    press(ID_COMMAND1);
    expect_box(title_error, L"出力ﾌｧｲﾙのｵｰﾌﾟﾝに失敗しました。", "OK", icon_exclamation, IDOK,
               "output is a directory");
    wait_enabled("output is a directory");

    // An input too large for the library.
    click_file(ID_FILE1, L"big.bin", ID_FILENAME1);
    set_text(ID_FILENAME2, L"big.vdr");
    press(ID_COMMAND1);
    expect_box(title_error, L"ﾌｧｲﾙが大きすぎるため変換できませんでした。", "OK", icon_exclamation,
               IDOK, "input too large");
    wait_enabled("input too large");
    check(!exists(L"out\\big.vdr"), "input too large: nothing is written");

    // Decompress with j4r9 selected: the file's type byte decides.
    press(ID_OPTMODE1);
    require(wait_for([] { return checked(ID_OPTMODE1); }, 5000), "decompress selected");
    press(ID_OPTTYPE1);
    require(wait_for([] { return checked(ID_OPTTYPE1); }, 5000), "j4r9 selected");
    open_dir(ID_DIR1, L"");
    open_dir(ID_DIR1, L"out");
    require(wait_for([] { return has_line(control(ID_FILE1), L"sample.vdr"); }, 10000),
            "File1 shows out");
    check(text_of(control(ID_FILENAME1)).empty(),
          "another input directory replaces filename1 with File1's file name");
    click_file(ID_FILE1, L"sample.vdr", ID_FILENAME1);
    set_text(ID_FILENAME2, L"sample.txt");
    open_dir(ID_DIR2, L"");
    open_dir(ID_DIR2, L"other");
    check(text_of(control(ID_FILENAME2)) == L"sample.txt",
          "another output directory keeps filename2");
    press(ID_COMMAND1);
    expect_box(title_main, L"正常終了しました。", "OK", icon_information, IDOK,
               "decompress a " + utf8(codec) + " file with j4r9 selected");
    wait_enabled("decompress");
    check(read_file(L"other\\sample.txt", &again) && again == source,
          "the decompressed file equals the original");

    // Decompressing a file that is no compressed file: the input's format is not correct.
    open_dir(ID_DIR1, L"");
    open_dir(ID_DIR1, L"other");
    click_file(ID_FILE1, L"sample.txt", ID_FILENAME1);
    set_text(ID_FILENAME2, L"plain.out");
    press(ID_COMMAND1);
    expect_box(title_error, L"入力ﾌｧｲﾙの形式が正しくありません。", "OK", icon_exclamation, IDOK,
               "decompress a plain file");
    wait_enabled("decompress a plain file");
    check(!exists(L"other\\plain.out"), "a plain file: nothing is written");

    // Into a drive's root through the drive list: the output path has two separators in a
    // row ("C:\\\\root.vdr") and still works.
    press(ID_OPTMODE0);
    require(wait_for([] { return checked(ID_OPTMODE0); }, 5000), "compress selected");
    select_drive(ID_DRIVE2, L'c');
    require(wait_for([] { return !has_line(control(ID_FILE2), L"sample.txt"); }, 10000),
            "File2 follows Drive2 and Dir2 to c:");
    set_text(ID_FILENAME2, L"root.vdr");
    press(ID_COMMAND1);
    expect_box(title_main, L"正常終了しました。", "OK", icon_information, IDOK, "output in c:\\");
    wait_enabled("output in c:\\");
    check(read_file(L"C:\\root.vdr", &again) &&
              has_header(again, 0x81, static_cast<uint32_t>(source.size())),
          "C:\\root.vdr written");
    DeleteFileW(L"C:\\root.vdr");

    // A drive that cannot be switched to: Retry asks again, Cancel goes back.
    require(RemoveDirectoryW(gone.c_str()) != 0, "removed the directory behind Y:");
    HWND drive = control(ID_DRIVE1);
    LRESULT before = send(drive, CB_GETCURSEL, 0, 0);
    select_drive(ID_DRIVE1, L'y');
    expect_box(title_main, L"", "Retry+Cancel", icon_stop, IDRETRY, "drive Y");
    expect_box(title_main, L"", "Retry+Cancel", icon_stop, IDCANCEL, "drive Y retried");
    check(wait_for([&] { return send(drive, CB_GETCURSEL, 0, 0) == before; }, 5000),
          "Cancel sets Drive1 back to Dir1's drive");
    check(has_line(control(ID_FILE1), L"sample.txt") && !has_line(control(ID_FILE1), L"big.bin"),
          "Dir1 and File1 stay where they were");

    PostMessageW(main_window, WM_CLOSE, 0, 0);
    check(wait_for([] { return !IsWindow(main_window); }, 10000), "the window closes");
}

void no_library() {
    find_window();
    set_text(ID_FILENAME2, L"any.vdr");
    press(ID_COMMAND1);
    HWND box = nullptr;
    require(wait_for([&] { return (box = current_box()) != nullptr; }, 30000), "a box");
    touch(L"late.txt");
    expect_box(title_error, L"vandrel1.dll を読み込めませんでした。", "OK", icon_stop, IDOK,
               "no library");
    wait_enabled("no library");
    check(wait_for([] { return has_line(control(ID_FILE1), L"late.txt"); }, 5000),
          "no library: the file lists are re-read");
    PostMessageW(main_window, WM_CLOSE, 0, 0);
    check(wait_for([] { return !IsWindow(main_window); }, 10000), "the window closes");
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"wait") {
        find_window();
        if (argc > 2) touch(argv[2]);
    } else if (mode == L"scenario" && argc > 3) {
        scenario(argv[2], argv[3]);
    } else if (mode == L"no-library") {
        no_library();
    } else {
        std::fprintf(stderr, "usage: gui_driver wait [FILE] | scenario CODEC GONE | no-library\n");
        return 2;
    }
    std::printf("%s: %d check(s) failed\n", failures ? "FAILED" : "passed", failures);
    return failures ? 1 : 0;
}
