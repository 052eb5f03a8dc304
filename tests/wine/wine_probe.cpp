// Looks at the program under test from inside its Wine session, where the
// system's own view (process list, window list, command lines) is Wine's.
//   wine_probe pids NAME [PARENT]  the ids of the processes whose image is NAME
//                             (and whose parent is the process PARENT)
//   wine_probe cmdline PID    that process's command line (UTF-8), as it got it
//   wine_probe windows PID    its visible top-level windows: "x y width height title"
//   wine_probe close PID      posts what a user's close attempts send to those
//                             windows: Enter, Escape, Alt+F4, WM_CLOSE
//   wine_probe launch FILE    starts the command line that FILE holds (UTF-8),
//                             exactly as written, and prints the new process's id
//   wine_probe get URL        fetches URL with WinHTTP: "STATUS BYTES", or the error
//   wine_probe resources PID  what the process holds: "GDI USER HANDLES PRIVATE_BYTES
//                             WINDOWS" (GetGuiResources, the handle count, the commit
//                             charge, the windows it owns with their children)
//   wine_probe events VALUE   listens as a screen reader does to what the session's
//                             programs tell of (win events, out of context):
//                             "PID EVENT OBJECT CHILD" a line, and after a value
//                             change "value: ..." read from the event, after a
//                             line "listening" once its hook is set; ends once a
//                             value reads VALUE (or after a minute, failing)
//   wine_probe accessible PID what a screen reader reads in its visible windows
//                             (Active Accessibility, the client object): a line
//                             "object ROLE STATE X Y WIDTH HEIGHT" then "name: ..."
//                             and "value: ..." for the client and each child in
//                             turn, children after "child ID"
#include <windows.h>
// clang-format off
#include <ole2.h>
#include <oleacc.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <winhttp.h>
#include <winternl.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                      nullptr, nullptr);
  return out;
}

int Pids(const wchar_t* name, const wchar_t* parent) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 1;
  const DWORD parentId = parent != nullptr ? std::wcstoul(parent, nullptr, 10) : 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (lstrcmpiW(entry.szExeFile, name) != 0) continue;
    if (parent != nullptr && entry.th32ParentProcessID != parentId) continue;
    std::printf("%lu\n", entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return 0;
}

// The command line as the process's own GetCommandLineW returns it: read from
// its process parameters.
int CommandLine(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (process == nullptr) return 1;
  PROCESS_BASIC_INFORMATION basic{};
  ULONG got = 0;
  int result = 1;
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, &got) ==
          0 &&
      ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) &&
      ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, nullptr)) {
    std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (text.empty() || ReadProcessMemory(process, parameters.CommandLine.Buffer, text.data(),
                                          parameters.CommandLine.Length, nullptr)) {
      std::fwrite(Utf8(text).data(), 1, Utf8(text).size(), stdout);
      result = 0;
    }
  }
  CloseHandle(process);
  return result;
}

struct WindowSearch {
  DWORD pid;
  std::vector<HWND> found;
};

// A callback of the system's calling convention (on x86 not the compiler's
// own, so no lambda).
BOOL CALLBACK CollectWindow(HWND window, LPARAM param) {
  auto* s = reinterpret_cast<WindowSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == s->pid && IsWindowVisible(window)) s->found.push_back(window);
  return TRUE;
}

std::vector<HWND> WindowsOf(DWORD pid) {
  WindowSearch search{pid, {}};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

int Windows(DWORD pid) {
  for (HWND window : WindowsOf(pid)) {
    RECT rect{};
    GetWindowRect(window, &rect);
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    std::printf("%ld %ld %ld %ld %s\n", rect.left, rect.top, rect.right - rect.left,
                rect.bottom - rect.top, Utf8(title).c_str());
  }
  return 0;
}

int Close(DWORD pid) {
  const std::vector<HWND> windows = WindowsOf(pid);
  for (HWND window : windows) {
    PostMessageW(window, WM_KEYDOWN, VK_RETURN, 1);
    PostMessageW(window, WM_KEYUP, VK_RETURN, 0xC0000001);
    PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 1);
    PostMessageW(window, WM_KEYUP, VK_ESCAPE, 0xC0000001);
    // Alt held (context bit 29): DefWindowProc turns this into SC_CLOSE.
    PostMessageW(window, WM_SYSKEYDOWN, VK_F4, 0x20000001);
    PostMessageW(window, WM_SYSKEYUP, VK_F4, 0xE0000001);
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  std::printf("%zu\n", windows.size());
  return windows.empty() ? 1 : 0;
}

int Launch(const wchar_t* file) {
  HANDLE handle =
      CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 1;
  char bytes[4096];
  DWORD got = 0;
  const BOOL read = ReadFile(handle, bytes, sizeof bytes, &got, nullptr);
  CloseHandle(handle);
  if (!read) return 1;
  std::wstring text(static_cast<std::size_t>(got) + 1, L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(got), text.data(),
                                         static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(length));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return 1;
  }
  std::printf("%lu\n", process.dwProcessId);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}

// Whether this session reaches the test server at all, told apart from what
// the program then makes of it.
int Get(const wchar_t* url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  wchar_t host[256] = {};
  wchar_t path[1024] = {};
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 1024;
  if (!WinHttpCrackUrl(url, 0, 0, &parts)) return 1;
  HINTERNET session = WinHttpOpen(L"wine_probe", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
  HINTERNET connection = session ? WinHttpConnect(session, host, parts.nPort, 0) : nullptr;
  HINTERNET request =
      connection
          ? WinHttpOpenRequest(connection, L"GET", path, nullptr, nullptr, nullptr,
                               parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)
          : nullptr;
  int result = 1;
  if (request && WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0) &&
      WinHttpReceiveResponse(request, nullptr)) {
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr,
                        &status, &size, nullptr);
    unsigned long long total = 0;
    char buffer[8192];
    DWORD got = 0;
    while (WinHttpReadData(request, buffer, sizeof buffer, &got) && got > 0) total += got;
    std::printf("%lu %llu\n", status, total);
    result = 0;
  } else {
    std::printf("error %lu\n", GetLastError());
  }
  if (request) WinHttpCloseHandle(request);
  if (connection) WinHttpCloseHandle(connection);
  if (session) WinHttpCloseHandle(session);
  return result;
}

// The handles `pid` holds, from the system's handle list: Wine 8 answers
// GetProcessHandleCount with 0 for every process. -1 when the list cannot be read.
long HandlesInTheSystemList(DWORD pid) {
  struct Entry {
    ULONG pid;
    BYTE type;
    BYTE flags;
    USHORT value;
    PVOID object;
    ULONG access;
  };
  struct List {
    ULONG count;
    Entry entries[1];
  };
  constexpr auto kSystemHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(16);
  constexpr auto kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
  std::vector<char> buffer(1 << 16);
  ULONG needed = 0;
  NTSTATUS status = 0;
  while ((status = NtQuerySystemInformation(kSystemHandleInformation, buffer.data(),
                                            static_cast<ULONG>(buffer.size()), &needed)) ==
         kInfoLengthMismatch) {
    if (buffer.size() > (64u << 20)) return -1;
    buffer.resize(buffer.size() * 2);
  }
  if (status != 0) return -1;
  const auto* list = reinterpret_cast<const List*>(buffer.data());
  long count = 0;
  for (ULONG i = 0; i < list->count; ++i) count += list->entries[i].pid == pid ? 1 : 0;
  return count;
}

BOOL CALLBACK CountWindow(HWND window, LPARAM context) {
  auto* counted = reinterpret_cast<std::pair<DWORD, long>*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == counted->first) {
    ++counted->second;
    EnumChildWindows(window, CountWindow, context);
  }
  return TRUE;
}

// GetGuiResources is a stub in Wine 8 (it answers 0), so the windows the
// process owns, its children included, stand beside it as a USER count.
int Resources(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (process == nullptr) return 1;
  DWORD handles = 0;
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  const bool ok = GetProcessHandleCount(process, &handles) &&
                  GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                                       sizeof memory);
  const DWORD gdi = GetGuiResources(process, GR_GDIOBJECTS);
  const DWORD user = GetGuiResources(process, GR_USEROBJECTS);
  CloseHandle(process);
  if (!ok) return 1;
  const long listed = handles != 0 ? static_cast<long>(handles) : HandlesInTheSystemList(pid);
  // The commit charge: PrivateUsage, which Wine 8 leaves 0; Windows reports
  // the same value as PagefileUsage.
  const SIZE_T privateBytes = memory.PrivateUsage != 0 ? memory.PrivateUsage : memory.PagefileUsage;
  std::pair<DWORD, long> windows{pid, 0};
  EnumWindows(CountWindow, reinterpret_cast<LPARAM>(&windows));
  std::printf("%lu %lu %ld %llu %ld\n", gdi, user, listed,
              static_cast<unsigned long long>(privateBytes), windows.second);
  return 0;
}

std::string Said(BSTR text) {
  std::string out = text != nullptr ? Utf8(std::wstring(text, SysStringLen(text))) : "";
  SysFreeString(text);
  return out;
}

// One object or simple element of `object`, as a reader asks for it.
void DescribeElement(IAccessible* object, LONG child) {
  VARIANT id{};
  id.vt = VT_I4;
  id.lVal = child;
  VARIANT role{};
  VARIANT state{};
  object->get_accRole(id, &role);
  object->get_accState(id, &state);
  LONG x = 0, y = 0, width = 0, height = 0;
  object->accLocation(&x, &y, &width, &height, id);
  std::printf("object %ld %ld %ld %ld %ld %ld\n", role.vt == VT_I4 ? role.lVal : -1L,
              state.vt == VT_I4 ? state.lVal : -1L, x, y, width, height);
  BSTR name = nullptr;
  BSTR value = nullptr;
  const HRESULT named = object->get_accName(id, &name);
  const HRESULT valued = object->get_accValue(id, &value);
  std::printf("name: %s\n", named == S_OK ? Said(name).c_str() : "(none)");
  std::printf("value: %s\n", valued == S_OK ? Said(value).c_str() : "(none)");
  VariantClear(&role);
  VariantClear(&state);
}

const wchar_t* g_lastValue = nullptr;
bool g_lastValueRead = false;

void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD,
                         DWORD) {
  DWORD pid = 0;
  if (window != nullptr) GetWindowThreadProcessId(window, &pid);
  std::printf("%lu %lu %ld %ld\n", pid, event, object, child);
  if (event == EVENT_OBJECT_VALUECHANGE) {
    IAccessible* source = nullptr;
    VARIANT id{};
    if (SUCCEEDED(AccessibleObjectFromEvent(window, static_cast<DWORD>(object),
                                            static_cast<DWORD>(child), &source, &id)) &&
        source != nullptr) {
      BSTR value = nullptr;
      if (source->get_accValue(id, &value) == S_OK) {
        g_lastValueRead = value != nullptr && std::wcscmp(value, g_lastValue) == 0;
        std::printf("value: %s\n", Said(value).c_str());
      }
      source->Release();
    }
  }
  std::fflush(stdout);
}

int Events(const wchar_t* lastValue) {
  g_lastValue = lastValue;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  HWINEVENTHOOK hook =
      SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, OnWinEvent, 0, 0, WINEVENT_OUTOFCONTEXT);
  if (hook == nullptr) return 1;
  std::printf("listening\n");
  std::fflush(stdout);
  const DWORD start = GetTickCount();
  while (!g_lastValueRead && GetTickCount() - start < 60000) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  UnhookWinEvent(hook);
  CoUninitialize();
  return g_lastValueRead ? 0 : 1;
}

int Accessible(DWORD pid) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  int result = 1;
  for (HWND window : WindowsOf(pid)) {
    IAccessible* client = nullptr;
    if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT),
                                          __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&client))) ||
        client == nullptr) {
      std::printf("no object\n");
      continue;
    }
    result = 0;
    DescribeElement(client, CHILDID_SELF);
    LONG count = 0;
    client->get_accChildCount(&count);
    std::vector<VARIANT> children(static_cast<std::size_t>(count > 0 ? count : 0));
    LONG got = 0;
    if (count > 0 && SUCCEEDED(AccessibleChildren(client, 0, count, children.data(), &got))) {
      for (LONG i = 0; i < got; ++i) {
        VARIANT& child = children[static_cast<std::size_t>(i)];
        if (child.vt == VT_I4) {
          std::printf("child %ld\n", child.lVal);
          DescribeElement(client, child.lVal);
        } else if (child.vt == VT_DISPATCH && child.pdispVal != nullptr) {
          IAccessible* own = nullptr;
          if (SUCCEEDED(child.pdispVal->QueryInterface(__uuidof(IAccessible),
                                                       reinterpret_cast<void**>(&own)))) {
            std::printf("child object\n");
            DescribeElement(own, CHILDID_SELF);
            own->Release();
          }
        }
        VariantClear(&child);
      }
    }
    client->Release();
  }
  CoUninitialize();
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring command = argv[1];
  const DWORD pid = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  int result = 2;
  if (command == L"pids") result = Pids(argv[2], argc > 3 ? argv[3] : nullptr);
  if (command == L"cmdline") result = CommandLine(pid);
  if (command == L"windows") result = Windows(pid);
  if (command == L"close") result = Close(pid);
  if (command == L"launch") result = Launch(argv[2]);
  if (command == L"get") result = Get(argv[2]);
  if (command == L"resources") result = Resources(pid);
  if (command == L"accessible") result = Accessible(pid);
  if (command == L"events") result = Events(argv[2]);
  std::fflush(stdout);
  return result;
}
