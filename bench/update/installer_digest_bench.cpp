// Times hash_file_sha256 on a 200 MB file and shows that the installer never sits in
// memory: the peak resident size grows by the 64 KiB block, not by the file.
//
//   update_installer_digest_bench [SCRATCH_DIR] [RUNS]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "node_app/update/transfer.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kFileBytes = 200ull * 1000 * 1000;

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

bool write_file(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (std::uint64_t written = 0; written < kFileBytes; written += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), kFileBytes - written)));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const fs::path file = dir / "vantorel-digest-bench.bin";
  if (!write_file(file)) {
    std::fprintf(stderr, "cannot write %s\n", file.string().c_str());
    return 1;
  }
  const double rss_before = peak_rss_mib();
  std::vector<double> ms;
  std::string digest;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    vantorel::Result<std::string> r = vantorel::update::hash_file_sha256(file);
    const auto end = std::chrono::steady_clock::now();
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
    digest = *r;
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  const double rss_after = peak_rss_mib();
  std::error_code ignored;
  fs::remove(file, ignored);
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  std::printf("hash_file_sha256 200 MB: median %.1f ms (%.0f MB/s) over %d runs, min %.1f ms\n", median,
              kFileBytes / 1e6 / (median / 1000.0), runs, ms.front());
  std::printf("peak resident memory: %.1f MiB before, %.1f MiB after (+%.1f MiB)\n", rss_before, rss_after,
              rss_after - rss_before);
  std::printf("digest %s\n", digest.c_str());
  return 0;
}
