// Writes its arguments, one per line, then the descriptors it holds open
// above standard error as "fd N" lines, to the file named by
// PROCESS_TEST_OUT, and exits with the code in PROCESS_TEST_EXIT.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* out_name = std::getenv("PROCESS_TEST_OUT");
  if (out_name == nullptr) return 100;
  const std::string temp = std::string(out_name) + ".part";
  std::FILE* out = std::fopen(temp.c_str(), "w");
  if (out == nullptr) return 101;
  for (int i = 0; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      if (entry->d_name[0] != '.' && fd > 2 && fd != own && fd != fileno(out)) {
        std::fprintf(out, "fd %d\n", fd);
      }
    }
    closedir(dir);
  }
  std::fclose(out);
  std::rename(temp.c_str(), out_name);  // whole file or none
  const char* code = std::getenv("PROCESS_TEST_EXIT");
  return code ? std::atoi(code) : 0;
}
