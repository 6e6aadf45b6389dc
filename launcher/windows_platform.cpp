#include "windows_platform.h"

#include <windows.h>

#include "messages.h"

// Fault injection in a test build, counters in a coverage build (both none
// in the shipped build).
#include "build_hooks.h"

namespace tesk::windows {

namespace {

// Windows' wchar_t and char16_t hold the same UTF-16 code units.
std::wstring wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
std::u16string utf16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

bool holds_nul(std::u16string_view text) { return text.find(u'\0') != std::u16string_view::npos; }

// The one owner of a kernel handle.
class handle {
 public:
  explicit handle(HANDLE h = nullptr) : h_(h) {}
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  ~handle() {
    if (valid() && !INJECTED_FAILURE("CloseHandle")) CloseHandle(h_);
  }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }

 private:
  HANDLE h_;
};

// A buffer for the longest value the environment can hold (32767 units) and
// its terminating NUL. GetEnvironmentVariableW misreports buffers larger than
// this on some systems, so no larger one is offered.
constexpr DWORD variable_capacity = 32768;

HANDLE standard_handle(DWORD which) {
  if (INJECTED_FAILURE("GetStdHandle")) return INVALID_HANDLE_VALUE;
  return GetStdHandle(which);
}

bool is_console(HANDLE stream) {
  DWORD mode = 0;
  return !INJECTED_FAILURE("GetConsoleMode") && GetConsoleMode(stream, &mode);
}

// The characters of a line for a console. The launcher's lines are
// well-formed UTF-8 (messages show paths lossily), so the conversion fails
// only when the system does.
bool console_text(const std::string& line, std::wstring& text) {
  if (INJECTED_FAILURE("MultiByteToWideChar")) return false;
  const int units = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                        nullptr, 0);
  if (units <= 0) return false;
  text.assign(static_cast<size_t>(units), L'\0');
  return MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), text.data(),
                             units) == units;
}

// A console or pipe may take a write in parts.
bool write_console_all(HANDLE stream, const std::wstring& text) {
  size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    if (INJECTED_FAILURE("WriteConsoleW") ||
        !WriteConsoleW(stream, text.data() + done, static_cast<DWORD>(text.size() - done),
                       &written, nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

bool write_file_all(HANDLE stream, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (INJECTED_FAILURE("WriteFile") ||
        !WriteFile(stream, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                   nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

bool write_line(DWORD which, std::string_view utf8) {
  const HANDLE stream = standard_handle(which);
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return false;
  std::string line(utf8);
  line += '\n';
  if (is_console(stream)) {
    std::wstring text;
    return console_text(line, text) && write_console_all(stream, text);
  }
  return write_file_all(stream, line);
}

// A copy of a standard handle that the child inherits; the launcher's own
// standard handles need not be inheritable.
HANDLE inheritable_copy(DWORD which, handle& owner) {
  const HANDLE stream = standard_handle(which);
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return stream;
  const HANDLE self = GetCurrentProcess();
  if (INJECTED_FAILURE("DuplicateHandle") ||
      !DuplicateHandle(self, stream, self, owner.out(), 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return stream;
  }
  return owner.get();
}

// The child is created with no flag at all: it shares the launcher's console
// and its process group, so that Ctrl+C reaches it, and it is neither
// detached nor hidden. A test build records the flags it is given.
bool create_process(const wchar_t* application, wchar_t* line, STARTUPINFOW& startup,
                    PROCESS_INFORMATION& started) {
  if (INJECTED_FAILURE("CreateProcessW")) return false;
  const DWORD creation_flags = RECORDED_ARGUMENT("CreateProcessW", "dwCreationFlags", 0);
  return CreateProcessW(application, line, nullptr, nullptr, TRUE, creation_flags, nullptr,
                        nullptr, &startup, &started) != FALSE;
}

// Opens an existing file, sharing everything, so that nobody else's use of it
// is disturbed.
HANDLE open_existing(std::u16string_view path, DWORD access, DWORD flags) {
  if (INJECTED_FAILURE("CreateFileW")) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide(path).c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, flags, nullptr);
}

// GetEnvironmentVariableW into `buffer`: the length it reports, with
// GetLastError telling a missing variable from a failure when it is 0.
DWORD read_environment(const std::wstring& name, std::wstring& buffer) {
  SetLastError(ERROR_SUCCESS);
  if (INJECTED_FAILURE("GetEnvironmentVariableW")) return 0;
  return GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
}

bool write_environment(const std::wstring& name, const wchar_t* value) {
  return !INJECTED_FAILURE("SetEnvironmentVariableW") &&
         SetEnvironmentVariableW(name.c_str(), value);
}

// Whether any spelling of `name` is defined.
bool defined(const std::wstring& name, error_code& error) {
  std::wstring probe(1, L'\0');
  if (read_environment(name, probe) != 0) return true;
  error = GetLastError();
  return error == ERROR_SUCCESS;  // defined and empty
}

// An environment block may hold one name in several spellings (a shell with a
// case-sensitive environment of its own passes such blocks); the system's
// calls find and remove the first. Each round removes one entry, so this ends;
// the bound only keeps a system that reports removals it did not make from
// holding the launcher for ever.
constexpr int removal_rounds = 1 << 16;

bool remove_every_spelling(const std::wstring& name, error_code& error) {
  for (int round = 0; round < removal_rounds; ++round) {
    if (!defined(name, error)) return error == ERROR_ENVVAR_NOT_FOUND;
    if (!write_environment(name, nullptr)) {
      error = GetLastError();
      return false;
    }
  }
  error = ERROR_BAD_ENVIRONMENT;
  return false;
}

}  // namespace

std::u16string command_line() { return utf16(GetCommandLineW()); }

bool module_path(std::u16string& path, error_code& error) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        INJECTED_FAILURE("GetModuleFileNameW")
            ? 0
            : GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      error = GetLastError();
      return false;
    }
    // A full buffer means the path may have been cut.
    if (length < buffer.size() && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      path = utf16(std::wstring_view(buffer.data(), length));
      return true;
    }
    if (buffer.size() >= 65536) {
      error = ERROR_INSUFFICIENT_BUFFER;
      return false;
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool names_file(std::u16string_view path) {
  if (path.empty() || holds_nul(path)) return false;
  // Opening follows symbolic links and junctions; backup semantics lets a
  // directory open too, so that its attributes tell it apart.
  const handle file(open_existing(path, 0, FILE_FLAG_BACKUP_SEMANTICS));
  if (!file.valid()) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (INJECTED_FAILURE("GetFileInformationByHandle") ||
      !GetFileInformationByHandle(file.get(), &info)) {
    return false;
  }
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool read_file(std::u16string_view path, std::string& bytes, error_code& error) {
  if (holds_nul(path)) {
    error = ERROR_INVALID_NAME;
    return false;
  }
  const handle file(open_existing(path, GENERIC_READ, FILE_ATTRIBUTE_NORMAL));
  if (!file.valid()) {
    error = GetLastError();
    return false;
  }
  bytes.clear();
  char chunk[16384];
  for (;;) {
    DWORD got = 0;
    if (INJECTED_FAILURE("ReadFile") || !ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) {
      error = GetLastError();
      return false;
    }
    if (got == 0) return true;  // end of file
    bytes.append(chunk, got);
  }
}

bool get_variable(std::u16string_view name, std::optional<std::u16string>& value,
                  error_code& error) {
  const std::wstring key = wide(name);
  std::wstring buffer(256, L'\0');
  for (;;) {
    const DWORD length = read_environment(key, buffer);
    if (length == 0) {
      const DWORD reason = GetLastError();
      if (reason == ERROR_ENVVAR_NOT_FOUND) {
        value.reset();
      } else if (reason == ERROR_SUCCESS) {
        value.emplace();  // defined and empty
      } else {
        error = reason;  // defined or not: the system cannot say
        return false;
      }
      return true;
    }
    if (length < buffer.size()) {
      value = utf16(std::wstring_view(buffer.data(), length));
      return true;
    }
    // Too small: `length` is the size needed, the terminating NUL included.
    // A value that does not fit the largest buffer is longer than the
    // environment can hold: it is defined, but cannot be read or moved.
    if (buffer.size() >= variable_capacity) {
      error = ERROR_INSUFFICIENT_BUFFER;
      return false;
    }
    buffer.resize(length < variable_capacity ? length : variable_capacity);
  }
}

bool set_variable(std::u16string_view name, std::u16string_view value, error_code& error) {
  // The environment block cannot hold a NUL inside a name or a value.
  if (holds_nul(name) || holds_nul(value)) {
    error = ERROR_INVALID_PARAMETER;
    return false;
  }
  // Setting replaces only the first spelling of the name; the others go first,
  // so that the child sees the name once, with this value.
  const std::wstring key = wide(name);
  if (!remove_every_spelling(key, error)) return false;
  if (!write_environment(key, wide(value).c_str())) {
    error = GetLastError();
    return false;
  }
  return true;
}

bool remove_variable(std::u16string_view name, error_code& error) {
  if (holds_nul(name)) {
    error = ERROR_INVALID_PARAMETER;
    return false;
  }
  return remove_every_spelling(wide(name), error);
}

namespace {

// advapi32 is loaded only for the administrator-status query, from the system
// directory, so that a CLI run does not pay for loading it.
class advapi32 {
 public:
  using open_process_token_fn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE*);
  using get_token_information_fn = BOOL(WINAPI*)(HANDLE, TOKEN_INFORMATION_CLASS, void*, DWORD,
                                                 DWORD*);

  advapi32()
      : module_(INJECTED_FAILURE("LoadLibraryExW")
                    ? nullptr
                    : LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    if (module_ == nullptr) return;
    open_process_token = function<open_process_token_fn>("OpenProcessToken");
    get_token_information = function<get_token_information_fn>("GetTokenInformation");
  }
  advapi32(const advapi32&) = delete;
  advapi32& operator=(const advapi32&) = delete;
  ~advapi32() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  bool loaded() const { return open_process_token != nullptr && get_token_information != nullptr; }

  open_process_token_fn open_process_token = nullptr;
  get_token_information_fn get_token_information = nullptr;

 private:
  template <typename Function>
  Function function(const char* name) const {
    // GetProcAddress gives every export as a FARPROC; the real type is the one named.
    if (INJECTED_FAILURE("GetProcAddress")) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
  }

  HMODULE module_;
};

}  // namespace

elevation token_elevation() {
  const advapi32 library;
  if (!library.loaded()) return elevation::unknown;
  handle token;
  if (INJECTED_FAILURE("OpenProcessToken") ||
      !library.open_process_token(GetCurrentProcess(), TOKEN_QUERY, token.out())) {
    return elevation::unknown;
  }
  TOKEN_ELEVATION answer{};
  DWORD length = 0;
  const BOOL queried =
      !INJECTED_FAILURE("GetTokenInformation") &&
      library.get_token_information(token.get(), TokenElevation, &answer, sizeof answer, &length);
  if (!queried || length != sizeof answer) return elevation::unknown;
  return answer.TokenIsElevated != 0 ? elevation::elevated : elevation::not_elevated;
}

bool run_child(std::u16string_view program, std::u16string_view command_line,
               unsigned long& exit_code, error_code& error) {
  if (holds_nul(program) || holds_nul(command_line)) {
    error = ERROR_INVALID_PARAMETER;
    return false;
  }
  handle input, output, errors;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable_copy(STD_INPUT_HANDLE, input);
  startup.hStdOutput = inheritable_copy(STD_OUTPUT_HANDLE, output);
  startup.hStdError = inheritable_copy(STD_ERROR_HANDLE, errors);

  const std::wstring application = wide(program);
  std::wstring line = wide(command_line);  // CreateProcessW may write into it
  PROCESS_INFORMATION started{};
  if (!create_process(application.c_str(), line.data(), startup, started)) {
    error = GetLastError();
    return false;
  }
  const handle process(started.hProcess);
  const handle thread(started.hThread);
  if (INJECTED_FAILURE("WaitForSingleObject") ||
      WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    error = GetLastError();
    return false;
  }
  DWORD code = 0;
  if (INJECTED_FAILURE("GetExitCodeProcess") || !GetExitCodeProcess(process.get(), &code)) {
    error = GetLastError();
    return false;
  }
  exit_code = code;
  return true;
}

std::string error_text(error_code code) {
  wchar_t* message = nullptr;
  const DWORD length =
      INJECTED_FAILURE("FormatMessageW")
          ? 0
          : FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::u16string text;
  if (length != 0 && message != nullptr) {
    text = utf16(std::wstring_view(message, length));
  } else {
    text = u"Unknown error";
  }
  if (message != nullptr) LocalFree(message);
  return os_error_text(text, code);
}

bool write_output_line(std::string_view utf8) { return write_line(STD_OUTPUT_HANDLE, utf8); }
bool write_error_line(std::string_view utf8) { return write_line(STD_ERROR_HANDLE, utf8); }

void end_process(unsigned long code) {
  WRITE_COVERAGE_COUNTERS();
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace tesk::windows
