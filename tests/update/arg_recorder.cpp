// A program for launcher tests: writes what it was started with to the file
// named by DZ_ARG_RECORD, then ends. Lines: its working folder, its open
// descriptors (besides the one used to list them), then one argument a line
// with argv[0] first; arguments are written with their bytes as they are, a
// newline inside one shown as "\n".
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* target = std::getenv("DZ_ARG_RECORD");
  if (target == nullptr) return 2;
  std::string text;
  char folder[4096];
  text += getcwd(folder, sizeof(folder)) != nullptr ? folder : "?";
  text += "\n";
  if (DIR* fds = opendir("/proc/self/fd")) {
    const int own = dirfd(fds);
    std::string list;
    while (dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
      list += std::string(entry->d_name) + " ";
    }
    closedir(fds);
    text += list;
  }
  text += "\n";
  for (int i = 0; i < argc; ++i) {
    for (const char* c = argv[i]; *c != '\0'; ++c)
      text += *c == '\n' ? std::string("\\n") : std::string(1, *c);
    text += "\n";
  }
  const std::string partial = std::string(target) + ".part";
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) return 3;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  // Appear whole or not at all.
  return std::rename(partial.c_str(), target) == 0 ? 0 : 4;
}
