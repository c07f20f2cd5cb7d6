// vandrel1.exe: the windowed front end.
//
// One fixed-size window (the form `main`) built from the standard Win32 controls. The
// positions of the form are kept in twips and converted to pixels at the screen's DPI
// (pixels = twips x DPI / 1440). Frames are group boxes; the controls a frame contains are
// children of the window placed at the frame's offset, created in tab order so that the
// keyboard order follows it. The file-system lists are small pieces of this file's own:
//   drive list      a drop-down list of the logical drives,
//   directory list  a list box with the current path's ancestors, then its subdirectories;
//                   a double-click opens the directory under the pointer,
//   file list       a list box with every file of one directory, hidden and system ones too.
// The window procedure dispatches WM_COMMAND by control and notification to the handlers,
// which are named control_event. A list whose path changes raises the change event of its
// owner the way the handlers below call it.
//
// The run command calls cmp_main of vandrel1.dll, bound by name at the first run and kept,
// with both paths converted to the ANSI code page, and reports the status in a message box.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "vandrel1.h"
#include "window_ids.h"

namespace {

// Texts of the window and its messages.
const wchar_t caption_text[] = L"mo7k j4r9 圧縮 解凍 ﾂｰﾙ v0.1";
const wchar_t title_main[] = L"mo7k j4r9 圧縮 解凍 ﾂｰﾙ";
const wchar_t title_error[] = L"mo7k j4r9 圧縮 解凍ﾂｰﾙ";
const wchar_t text_overwrite[] = L"出力ﾌｧｲﾙと同名のﾌｧｲﾙが存在します。上書きしますか？";
const wchar_t text_cancelled[] = L"中止しました。";
const wchar_t text_success[] = L"正常終了しました。";
const wchar_t text_input_failed[] = L"入力ﾌｧｲﾙのｵｰﾌﾟﾝに失敗しました。";
const wchar_t text_output_failed[] = L"出力ﾌｧｲﾙのｵｰﾌﾟﾝに失敗しました。";
const wchar_t text_too_large[] = L"ﾌｧｲﾙが大きすぎるため変換できませんでした。";
const wchar_t text_malformed[] = L"入力ﾌｧｲﾙの形式が正しくありません。";
const wchar_t text_no_memory[] = L"ﾒﾓﾘが不足しています。";
const wchar_t text_failed[] = L"変換に失敗しました。";
const wchar_t text_no_library[] = L"vandrel1.dll を読み込めませんでした。";

// Client area of the form, in twips.
const int client_width_twips = 8415;
const int client_height_twips = 4935;

enum class kind { frame, option, drive_list, dir_list, file_list, text_box, button };

struct control_spec {
    int id;
    kind type;
    int container; // id of the frame it sits in, 0 for the window
    const wchar_t* caption;
    int left, top, width, height; // twips, relative to the container
};

// Every control of the form, in tab order.
const control_spec form_controls[] = {
    {ID_FRAME1, kind::frame, 0, L"ﾓｰﾄﾞ選択", 6840, 120, 1455, 975},
    {ID_FRAME2, kind::frame, 0, L"圧縮形式", 6840, 1200, 1455, 975},
    {ID_OPTMODE0, kind::option, ID_FRAME1, L"圧縮", 240, 240, 975, 255},
    {ID_OPTMODE1, kind::option, ID_FRAME1, L"解凍", 240, 600, 975, 255},
    {ID_OPTTYPE0, kind::option, ID_FRAME2, L"mo7k", 240, 240, 1095, 255},
    {ID_OPTTYPE1, kind::option, ID_FRAME2, L"j4r9", 240, 600, 1095, 255},
    {ID_FRAME3, kind::frame, 0, L"入力ﾌｧｲﾙ", 120, 120, 6495, 2295},
    {ID_DRIVE1, kind::drive_list, ID_FRAME3, L"", 120, 240, 2895, 300},
    {ID_DIR1, kind::dir_list, ID_FRAME3, L"", 120, 600, 2895, 1560},
    {ID_FILE1, kind::file_list, ID_FRAME3, L"", 3120, 600, 3255, 1530},
    {ID_FRAME4, kind::frame, 0, L"出力ﾌｧｲﾙ", 120, 2520, 6495, 2295},
    {ID_FILE2, kind::file_list, ID_FRAME4, L"", 3120, 600, 3255, 1530},
    {ID_DIR2, kind::dir_list, ID_FRAME4, L"", 120, 600, 2895, 1560},
    {ID_DRIVE2, kind::drive_list, ID_FRAME4, L"", 120, 240, 2895, 300},
    {ID_FILENAME2, kind::text_box, ID_FRAME4, L"", 3120, 240, 3255, 270},
    {ID_FILENAME1, kind::text_box, ID_FRAME3, L"", 3120, 240, 3255, 270},
    {ID_COMMAND1, kind::button, 0, L"実行", 6840, 4080, 1455, 735},
};

// ---- the file-system lists ------------------------------------------------------------

struct drive_list {
    HWND hwnd;
};

struct dir_list {
    HWND hwnd;
    std::wstring path;                    // "C:\" for a root, "C:\dir" below it
    std::vector<std::wstring> item_paths; // the directory of each line
};

struct file_list {
    HWND hwnd;
    std::wstring path;
};

HWND main_window;
HWND optMode[2], optType[2], Frame1, Frame2, Frame3, Frame4, filename1, filename2, Command1;
drive_list Drive1, Drive2;
dir_list Dir1, Dir2;
file_list File1, File2;

bool same_path(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool less_name(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
}

// A directory path without a trailing separator, except for a drive's root.
std::wstring tidy_dir(std::wstring path) {
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    if (path.size() == 2 && path[1] == L':') path += L'\\';
    return path;
}

std::wstring join(const std::wstring& dir, const std::wstring& name) {
    return dir.back() == L'\\' ? dir + name : dir + L'\\' + name;
}

// The names in dir of the entries that are (want_dirs) or are not directories, sorted.
std::vector<std::wstring> list_dir(const std::wstring& dir, bool want_dirs) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(join(dir, L"*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        bool is_dir = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        std::wstring name = found.cFileName;
        if (is_dir != want_dirs || name == L"." || name == L"..") continue;
        names.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    std::sort(names.begin(), names.end(), less_name);
    return names;
}

void drive_list_fill(drive_list& list, wchar_t current) {
    SendMessageW(list.hwnd, CB_RESETCONTENT, 0, 0);
    wchar_t roots[512];
    DWORD n = GetLogicalDriveStringsW(511, roots);
    if (n == 0 || n > 511) return;
    for (const wchar_t* root = roots; *root; root += lstrlenW(root) + 1) {
        std::wstring line = {static_cast<wchar_t>(towlower(root[0])), L':'};
        wchar_t label[MAX_PATH + 1] = L"";
        UINT type = GetDriveTypeW(root);
        if (type != DRIVE_REMOVABLE && type != DRIVE_CDROM &&
            GetVolumeInformationW(root, label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr,
                                  0) &&
            label[0] != 0)
            line += std::wstring(L" [") + label + L"]";
        LRESULT at =
            SendMessageW(list.hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
        SendMessageW(list.hwnd, CB_SETITEMDATA, at, static_cast<LPARAM>(root[0]));
        if (towupper(root[0]) == towupper(current)) SendMessageW(list.hwnd, CB_SETCURSEL, at, 0);
    }
}

wchar_t drive_list_drive(const drive_list& list) {
    LRESULT at = SendMessageW(list.hwnd, CB_GETCURSEL, 0, 0);
    if (at < 0) return 0;
    return static_cast<wchar_t>(SendMessageW(list.hwnd, CB_GETITEMDATA, at, 0));
}

// Selects the line of the given drive letter without raising a change.
void drive_list_select(drive_list& list, wchar_t drive) {
    LRESULT count = SendMessageW(list.hwnd, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
        if (towupper(static_cast<wchar_t>(SendMessageW(list.hwnd, CB_GETITEMDATA, i, 0))) ==
            towupper(drive))
            SendMessageW(list.hwnd, CB_SETCURSEL, i, 0);
}

void dir_list_fill(dir_list& list) {
    SendMessageW(list.hwnd, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list.hwnd, LB_RESETCONTENT, 0, 0);
    list.item_paths.clear();
    auto add = [&](const std::wstring& text, const std::wstring& path) {
        SendMessageW(list.hwnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        list.item_paths.push_back(path);
    };
    // Ancestors from the root down to the path itself, each one step further in.
    std::wstring root = list.path.substr(0, 3);
    std::wstring indent;
    add(root, root);
    size_t start = 3;
    while (start < list.path.size()) {
        size_t end = list.path.find(L'\\', start);
        if (end == std::wstring::npos) end = list.path.size();
        indent += L"  ";
        add(indent + list.path.substr(start, end - start), list.path.substr(0, end));
        start = end + 1;
    }
    int current = static_cast<int>(list.item_paths.size()) - 1;
    indent += L"  ";
    for (const std::wstring& name : list_dir(list.path, true))
        add(indent + name, join(list.path, name));
    SendMessageW(list.hwnd, LB_SETCURSEL, current, 0);
    SendMessageW(list.hwnd, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list.hwnd, nullptr, TRUE);
}

// Switches the list to a directory. Returns 1 when its path changed, 0 when it was there
// already, -1 when the directory cannot be reached (error in *error).
int dir_list_set_path(dir_list& list, const std::wstring& wanted, DWORD* error) {
    wchar_t full[MAX_PATH];
    DWORD n = GetFullPathNameW(wanted.c_str(), MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH) {
        *error = n == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
        return -1;
    }
    std::wstring path = tidy_dir(full);
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY;
        return -1;
    }
    bool changed = !same_path(path, list.path);
    list.path = path;
    dir_list_fill(list);
    return changed ? 1 : 0;
}

// The directory under the double-click: opens it. Returns whether the path changed.
bool dir_list_open_selected(dir_list& list) {
    LRESULT at = SendMessageW(list.hwnd, LB_GETCURSEL, 0, 0);
    if (at < 0 || static_cast<size_t>(at) >= list.item_paths.size()) return false;
    DWORD error;
    return dir_list_set_path(list, list.item_paths[at], &error) == 1;
}

void file_list_fill(file_list& list, const std::wstring& keep) {
    SendMessageW(list.hwnd, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list.hwnd, LB_RESETCONTENT, 0, 0);
    for (const std::wstring& name : list_dir(list.path, false)) {
        LRESULT at =
            SendMessageW(list.hwnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        if (!keep.empty() && name == keep) SendMessageW(list.hwnd, LB_SETCURSEL, at, 0);
    }
    SendMessageW(list.hwnd, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list.hwnd, nullptr, TRUE);
}

// The name of the selected file, empty when none is selected.
std::wstring file_list_file_name(const file_list& list) {
    LRESULT at = SendMessageW(list.hwnd, LB_GETCURSEL, 0, 0);
    if (at < 0) return L"";
    std::wstring name(static_cast<size_t>(SendMessageW(list.hwnd, LB_GETTEXTLEN, at, 0)), L'\0');
    SendMessageW(list.hwnd, LB_GETTEXT, at, reinterpret_cast<LPARAM>(name.data()));
    return name;
}

// Points the list at a directory. Returns whether its path changed.
bool file_list_set_path(file_list& list, const std::wstring& path) {
    if (same_path(path, list.path)) return false;
    list.path = path;
    file_list_fill(list, L"");
    return true;
}

// Re-reads the directory; the selected file stays selected while it exists.
void file_list_refresh(file_list& list) { file_list_fill(list, file_list_file_name(list)); }

// ---- helpers of the run command --------------------------------------------------------

std::wstring window_text(HWND hwnd) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)), L'\0');
    GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size() + 1));
    return text;
}

bool checked(HWND option) { return SendMessageW(option, BM_GETCHECK, 0, 0) == BST_CHECKED; }

std::string to_ansi(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// Length of the file at path, or -1 when the query fails: for a missing file and for a
// directory alike. Lengths beyond the 32-bit range read as the largest one, never as -1,
// so that a large existing file is not taken for a missing one.
int32_t file_length(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
    if (data.nFileSizeHigh != 0 || data.nFileSizeLow > 0x7fffffffu) return 0x7fffffff;
    return static_cast<int32_t>(data.nFileSizeLow);
}

using cmp_main_fn = decltype(&cmp_main);

// cmp_main from vandrel1.dll, bound at the first call and kept; null while unavailable.
cmp_main_fn bind_cmp_main() {
    static cmp_main_fn bound = nullptr;
    if (bound == nullptr) {
        HMODULE library = LoadLibraryW(L"vandrel1.dll");
        if (library != nullptr) {
            bound = reinterpret_cast<cmp_main_fn>(
                reinterpret_cast<void*>(GetProcAddress(library, "cmp_main")));
            if (bound == nullptr) FreeLibrary(library);
        }
    }
    return bound;
}

// The message box for a status byte of cmp_main; any status without a text of its own
// reports a failed conversion.
void show_status(uint8_t status) {
    struct status_message {
        const wchar_t* text;
        const wchar_t* title;
        UINT icon;
    };
    static const status_message messages[] = {
        {text_success, title_main, MB_ICONINFORMATION},
        {text_input_failed, title_error, MB_ICONEXCLAMATION},
        {text_output_failed, title_error, MB_ICONEXCLAMATION},
        {text_too_large, title_error, MB_ICONEXCLAMATION},
        {text_malformed, title_error, MB_ICONEXCLAMATION},
        {text_no_memory, title_error, MB_ICONEXCLAMATION},
    };
    static const status_message failed = {text_failed, title_error, MB_ICONEXCLAMATION};
    const status_message& m = status < std::size(messages) ? messages[status] : failed;
    MessageBoxW(main_window, m.text, m.title, MB_OK | m.icon);
}

// The system's description of an error, for the drive lists' Retry/Cancel box.
std::wstring describe_error(DWORD error) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring out = n ? std::wstring(text, n) : L"Error " + std::to_wstring(error);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r')) out.pop_back();
    return out;
}

// The drive lists' change: the directory list goes to the drive's current directory.
// A failure asks Retry or Cancel; Cancel sets the drive list back to the directory
// list's drive.
void follow_drive(drive_list& drive, dir_list& dir, void (*dir_change)()) {
    std::wstring wanted = {drive_list_drive(drive), L':'};
    for (;;) {
        DWORD error = 0;
        int result = dir_list_set_path(dir, wanted, &error);
        if (result >= 0) {
            if (result == 1) dir_change();
            return;
        }
        if (MessageBoxW(main_window, describe_error(error).c_str(), title_main,
                        MB_RETRYCANCEL | MB_ICONSTOP) != IDRETRY) {
            drive_list_select(drive, dir.path[0]);
            return;
        }
    }
}

// ---- the handlers ----------------------------------------------------------------------

void SetControlsEnabled(bool enabled) {
    const HWND order[] = {optMode[0],  optMode[1],  optType[0], optType[1], Dir1.hwnd, Dir2.hwnd,
                          Drive1.hwnd, Drive2.hwnd, File1.hwnd, File2.hwnd, filename1, filename2,
                          Frame1,      Frame2,      Frame3,     Frame4,     Command1};
    for (HWND control : order) EnableWindow(control, enabled ? TRUE : FALSE);
}

void File1_Click() { SetWindowTextW(filename1, file_list_file_name(File1).c_str()); }

void File1_PathChange() { SetWindowTextW(filename1, file_list_file_name(File1).c_str()); }

void File2_Click() { SetWindowTextW(filename2, file_list_file_name(File2).c_str()); }

void Dir1_Change() {
    if (file_list_set_path(File1, Dir1.path)) File1_PathChange();
}

void Dir2_Change() { file_list_set_path(File2, Dir2.path); }

void Drive1_Change() { follow_drive(Drive1, Dir1, Dir1_Change); }

void Drive2_Change() { follow_drive(Drive2, Dir2, Dir2_Change); }

void Command1_Click() {
    SetControlsEnabled(false);
    int32_t operation = checked(optMode[0]) ? 5 : 3;
    int32_t selector = checked(optType[0]) ? 2 : 1;
    std::wstring input_path = File1.path + L"\\" + window_text(filename1);
    std::wstring output_path = File2.path + L"\\" + window_text(filename2);
    int32_t output_length = file_length(output_path);
    if (output_length != -1) {
        output_length =
            MessageBoxW(main_window, text_overwrite, title_main, MB_YESNO | MB_ICONQUESTION);
        if (output_length == IDNO) {
            MessageBoxW(main_window, text_cancelled, title_main, MB_OK | MB_ICONEXCLAMATION);
            SetControlsEnabled(true);
            return;
        }
    }
    cmp_main_fn convert = bind_cmp_main();
    if (convert == nullptr) {
        MessageBoxW(main_window, text_no_library, title_error, MB_OK | MB_ICONSTOP);
    } else {
        uint8_t status = static_cast<uint8_t>(convert(
            to_ansi(input_path).c_str(), to_ansi(output_path).c_str(), selector, operation));
        show_status(status);
    }
    SetControlsEnabled(true);
    file_list_refresh(File1);
    file_list_refresh(File2);
}

// ---- the form --------------------------------------------------------------------------

struct twips_scale {
    int dpi_x, dpi_y;
    int x(int twips) const { return MulDiv(twips, dpi_x, 1440); }
    int y(int twips) const { return MulDiv(twips, dpi_y, 1440); }
};

twips_scale screen_scale() {
    HDC screen = GetDC(nullptr);
    twips_scale scale = {GetDeviceCaps(screen, LOGPIXELSX), GetDeviceCaps(screen, LOGPIXELSY)};
    ReleaseDC(nullptr, screen);
    return scale;
}

const control_spec* find_spec(int id) {
    for (const control_spec& spec : form_controls)
        if (spec.id == id) return &spec;
    return nullptr;
}

void create_controls(HWND window, HINSTANCE instance) {
    twips_scale scale = screen_scale();
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);

    for (const control_spec& spec : form_controls) {
        int left = spec.left, top = spec.top;
        if (spec.container != 0) {
            const control_spec* frame = find_spec(spec.container);
            left += frame->left;
            top += frame->top;
        }
        const wchar_t* window_class = L"BUTTON";
        DWORD style = WS_CHILD | WS_VISIBLE;
        DWORD ex_style = 0;
        int height = scale.y(spec.height);
        switch (spec.type) {
        case kind::frame:
            style |= BS_GROUPBOX;
            break;
        case kind::option:
            style |= BS_AUTORADIOBUTTON | WS_TABSTOP;
            // The first button of each pair starts a group of mutually exclusive buttons.
            if (spec.id == ID_OPTMODE0 || spec.id == ID_OPTTYPE0) style |= WS_GROUP;
            break;
        case kind::drive_list:
            window_class = L"COMBOBOX";
            style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP;
            height = scale.y(spec.height) * 8; // room for the dropped-down list
            break;
        case kind::dir_list:
        case kind::file_list:
            window_class = L"LISTBOX";
            style |= LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP | WS_GROUP;
            ex_style = WS_EX_CLIENTEDGE;
            break;
        case kind::text_box:
            window_class = L"EDIT";
            style |= ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP;
            if (spec.id == ID_FILENAME1) style |= ES_READONLY;
            ex_style = WS_EX_CLIENTEDGE;
            break;
        case kind::button:
            style |= BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP;
            break;
        }
        HWND hwnd = CreateWindowExW(ex_style, window_class, spec.caption, style, scale.x(left),
                                    scale.y(top), scale.x(spec.width), height, window,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)),
                                    instance, nullptr);
        SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (spec.type == kind::drive_list) {
            // The closed drive list is as tall as the form says, as far as its font lets
            // it: the selection field is resized until the control has the height, but
            // never below the height of a line of text.
            HDC dc = GetDC(hwnd);
            HGDIOBJ old_font = SelectObject(dc, font);
            TEXTMETRICW tm = {};
            GetTextMetricsW(dc, &tm);
            SelectObject(dc, old_font);
            ReleaseDC(hwnd, dc);
            LRESULT field = SendMessageW(hwnd, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
            for (int attempt = 0; attempt < 3; ++attempt) {
                RECT r;
                GetWindowRect(hwnd, &r);
                int excess = (r.bottom - r.top) - scale.y(spec.height);
                LRESULT wanted = std::max<LRESULT>(field - excess, tm.tmHeight);
                if (excess == 0 || wanted == field) break;
                field = wanted;
                SendMessageW(hwnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
            }
        }
    }

    auto item = [&](int id) { return GetDlgItem(window, id); };
    Frame1 = item(ID_FRAME1);
    Frame2 = item(ID_FRAME2);
    Frame3 = item(ID_FRAME3);
    Frame4 = item(ID_FRAME4);
    optMode[0] = item(ID_OPTMODE0);
    optMode[1] = item(ID_OPTMODE1);
    optType[0] = item(ID_OPTTYPE0);
    optType[1] = item(ID_OPTTYPE1);
    Drive1.hwnd = item(ID_DRIVE1);
    Drive2.hwnd = item(ID_DRIVE2);
    Dir1.hwnd = item(ID_DIR1);
    Dir2.hwnd = item(ID_DIR2);
    File1.hwnd = item(ID_FILE1);
    File2.hwnd = item(ID_FILE2);
    filename1 = item(ID_FILENAME1);
    filename2 = item(ID_FILENAME2);
    Command1 = item(ID_COMMAND1);

    SendMessageW(optMode[0], BM_SETCHECK, BST_CHECKED, 0);
    SendMessageW(optType[0], BM_SETCHECK, BST_CHECKED, 0);

    // Every list starts on the process's current drive and directory.
    wchar_t current[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, current);
    DWORD error;
    for (dir_list* dir : {&Dir1, &Dir2})
        if (dir_list_set_path(*dir, current, &error) < 0) dir_list_set_path(*dir, L"C:\\", &error);
    drive_list_fill(Drive1, Dir1.path[0]);
    drive_list_fill(Drive2, Dir2.path[0]);
    file_list_set_path(File1, Dir1.path);
    file_list_set_path(File2, Dir2.path);
}

LRESULT CALLBACK main_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE:
        main_window = window;
        create_controls(window, reinterpret_cast<CREATESTRUCTW*>(lparam)->hInstance);
        return 0;
    case WM_COMMAND: {
        int id = LOWORD(wparam);
        int code = HIWORD(wparam);
        switch (id) {
        case ID_DRIVE1:
            if (code == CBN_SELCHANGE) Drive1_Change();
            break;
        case ID_DRIVE2:
            if (code == CBN_SELCHANGE) Drive2_Change();
            break;
        case ID_DIR1:
            if (code == LBN_DBLCLK && dir_list_open_selected(Dir1)) Dir1_Change();
            break;
        case ID_DIR2:
            if (code == LBN_DBLCLK && dir_list_open_selected(Dir2)) Dir2_Change();
            break;
        case ID_FILE1:
            if (code == LBN_SELCHANGE) File1_Click();
            break;
        case ID_FILE2:
            if (code == LBN_SELCHANGE) File2_Click();
            break;
        case ID_COMMAND1:
            if (code == BN_CLICKED) Command1_Click();
            break;
        }
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = main_procedure;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_VANDREL1));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_VANDREL1), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = VANDREL_MAIN_CLASS;
    if (!RegisterClassExW(&wc)) return 1;

    // Fixed single-line border, caption and system menu: no sizing, no minimize or maximize.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    twips_scale scale = screen_scale();
    RECT frame = {0, 0, scale.x(client_width_twips), scale.y(client_height_twips)};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    HWND window = CreateWindowExW(0, VANDREL_MAIN_CLASS, caption_text, style, CW_USEDEFAULT,
                                  CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                                  nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 1;
    ShowWindow(window, show);
    UpdateWindow(window);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
