// The tolvex tool's commands on a file of N console-program records (71
// bytes: a name, surnames, a number and a group): dump to CSV, to SQL for
// SQLite and PostgreSQL, and load from CSV into a new file (and its reading,
// checking and encoding alone, which stops at a faulty last line). Counters: the
// records per second of the whole command (its check of the file included),
// and the memory of the command run once in a child process of its own: its
// peak resident set (max_rss_MB, which counts the engine's mapping of the
// data file it writes) and its peak anonymous memory (anon_MB, the tool's own
// heap), which stays flat as N grows.
//
// It makes its files itself, byte by byte, and shares nothing with the
// engine's benchmarks but Google Benchmark.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "../tests/support/file_image.h"
#include "../tests/support/scratch.h"
#include "tool.h"
#include "format/format.h"
#include "record.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kSize = sizeof(DummyStruct);

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

using tolvex_test::TempDir;

// Counts what is written and keeps none of it.
class NullBuf : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

int RunTool(std::vector<std::string> args) {
  std::vector<const char*> argv = {"tolvex"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  NullBuf null;
  std::ostream out(&null), err(&null);
  std::istringstream in;
  return tolvex_cli::Run(static_cast<int>(argv.size()), argv.data(), {in, out, err});
}

struct Memory {
  double max_rss_mb = -1;    // all resident pages, the data file's mapping included
  double peak_anon_mb = -1;  // the heap and stacks: the tool's own memory
};

// RssAnon of a running process, in kB, or -1.
long RssAnonKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

// The memory of the command run once in a child: its peak resident set, and
// its anonymous memory sampled every millisecond.
Memory ChildMemory(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) _exit(RunTool(args));
  Memory m;
  long peak = 0;
  int status = 0;
  struct rusage ru {};
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &ru);
    if (done == pid) break;
    if (done < 0) return m;
    peak = std::max(peak, RssAnonKb(pid));
    usleep(1000);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return m;
  m.max_rss_mb = static_cast<double>(ru.ru_maxrss) / 1024.0;  // kB on Linux
  m.peak_anon_mb = static_cast<double>(peak) / 1024.0;
  return m;
}

// A compact file of n console-program records, entry k naming slot k, with
// every field in use; written in one go.
void MakeFile(const std::string& path, int32_t n) {
  tolvex_test::Bytes image =
      tolvex_test::FileImage(kSize, n, tolvex_test::InOrder(n, 0), 0, DummyProgramHeader());
  for (int32_t k = 0; k < n; ++k) {
    auto* rec = reinterpret_cast<char*>(image.data() + tolvex::DataOffset(k, kSize));
    std::snprintf(rec, 15, "Nombre%d", k % 99991);
    std::snprintf(rec + 15, 50, "Apellido %d y Otro", k);
    tolvex::PutInt32(reinterpret_cast<uint8_t*>(rec) + 65, 10000000 + k);
    rec[69] = static_cast<char>(k % 40);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(image.data(), 1, image.size(), f) != image.size()) std::abort();
  std::fclose(f);
}

void Rate(benchmark::State& st, double seconds, int64_t n, const Memory& m) {
  st.counters["records_per_s"] =
      static_cast<double>(n) * static_cast<double>(st.iterations()) / seconds;
  if (m.max_rss_mb < 0) return;  // not measured
  st.counters["max_rss_MB"] = m.max_rss_mb;
  st.counters["anon_MB"] = m.peak_anon_mb;
}

void Dump(benchmark::State& st, const std::vector<std::string>& format) {
  const int32_t n = static_cast<int32_t>(st.range(0));
  TempDir dir;
  const std::string path = dir.File("d.fil");
  MakeFile(path, n);
  std::vector<std::string> args = {"dump", "--layout", "dummy"};
  args.insert(args.end(), format.begin(), format.end());
  args.push_back(path);
  double total = 0;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    if (RunTool(args) != 0) return st.SkipWithError("dump failed");
    const double s = Seconds(t0);
    total += s;
    st.SetIterationTime(s);
  }
  Rate(st, total, n, ChildMemory(args));
}

void BM_DumpCsv(benchmark::State& st) { Dump(st, {"--format", "csv"}); }
void BM_DumpSqlite(benchmark::State& st) { Dump(st, {"--format", "sql"}); }
void BM_DumpPostgresql(benchmark::State& st) {
  Dump(st, {"--format", "sql", "--dialect", "postgresql"});
}

// Load from a CSV file into a new file: the input is read, checked and
// encoded whole, then appended through the engine.
void BM_LoadCsv(benchmark::State& st) {
  const int32_t n = static_cast<int32_t>(st.range(0));
  TempDir dir;
  const std::string source = dir.File("s.fil"), csv = dir.File("in.csv"),
                    target = dir.File("t.fil");
  MakeFile(source, n);
  if (RunTool({"dump", "--layout", "dummy", "--format", "csv", "-o", csv, source}) != 0) {
    return st.SkipWithError("making the input");
  }
  const std::vector<std::string> args = {"load", "--create", "--layout", "dummy", target, csv};
  double total = 0;
  for (auto _ : st) {
    std::filesystem::remove(target);
    const auto t0 = Clock::now();
    if (RunTool(args) != 0) return st.SkipWithError("load failed");
    const double s = Seconds(t0);
    total += s;
    st.SetIterationTime(s);
  }
  std::filesystem::remove(target);
  Rate(st, total, n, ChildMemory(args));
}

// The load's own part: the same input with one faulty line at its end is
// read, checked and encoded whole, and then nothing is appended.
void BM_LoadCsvCheckOnly(benchmark::State& st) {
  const int32_t n = static_cast<int32_t>(st.range(0));
  TempDir dir;
  const std::string source = dir.File("s.fil"), csv = dir.File("in.csv");
  MakeFile(source, n);
  if (RunTool({"dump", "--layout", "dummy", "--format", "csv", "-o", csv, source}) != 0) {
    return st.SkipWithError("making the input");
  }
  std::ofstream(csv, std::ios::app) << "faulty,line\n";
  const std::vector<std::string> args = {"load", "--layout", "dummy", source, csv};
  double total = 0;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    if (RunTool(args) != tolvex_cli::kExitFault) return st.SkipWithError("the fault was missed");
    const double s = Seconds(t0);
    total += s;
    st.SetIterationTime(s);
  }
  Rate(st, total, n, Memory{});
}

}  // namespace

BENCHMARK(BM_DumpCsv)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpSqlite)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpPostgresql)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCsvCheckOnly)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCsv)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);
