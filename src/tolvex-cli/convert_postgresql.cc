// convert for PostgreSQL: one script whose one transaction holds every
// table (CREATE TABLE and COPY each), written to OUT or handed to psql,
// which is run by execvp with the connection as its argument, never through
// a shell, and stops at the first error (so nothing is committed).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <streambuf>

#include "convert_records.h"
#include "convert_target.h"
#include "output.h"
#include "progress.h"

namespace tolvex_cli {
namespace {

// An output stream's buffer that writes to a descriptor.
class FdBuf : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }
  ~FdBuf() override { sync(); }
  int error() const { return error_; }

 protected:
  int overflow(int c) override {
    if (sync() != 0) return traits_type::eof();
    if (c != traits_type::eof()) {
      *pptr() = static_cast<char>(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    for (const char* p = pbase(); p < pptr();) {
      const ssize_t n = ::write(fd_, p, static_cast<size_t>(pptr() - p));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = errno;
        return -1;
      }
      p += n;
    }
    setp(buf_, buf_ + sizeof buf_);
    return 0;
  }

 private:
  int fd_;
  int error_ = 0;
  char buf_[1 << 16];
};

// The script of every source that goes in; false when a source could not
// be read (said on io.err) or a write failed (the sink says it).
bool WriteScript(const std::vector<ConvertSource>& sources, const TargetOptions& o, Io io,
                 Sink& sink, std::vector<TableWritten>* written) {
  sink.buf() += "SET client_encoding = 'UTF8';\nBEGIN;\n";
  for (const ConvertSource& s : sources) {
    if (!s.skipped.empty()) continue;
    DumpRequest request;
    request.format = Format::kSql;
    request.dialect = Dialect::kPostgresql;
    request.table = s.table;
    request.layout = s.layout;
    request.keep_case = o.keep_case;
    request.replace = o.existing == Existing::kReplace;
    request.keep_existing = o.existing == Existing::kAppend;
    request.in_script = true;
    const std::unique_ptr<Writer> writer = MakeWriter(request, sink);
    writer->Begin();
    Progress progress("converting " + s.path);
    const int64_t total = std::max(0, s.opened.header().NRegistros);
    TableWritten w;
    const SourceRead read = ReadSource(
        s,
        [&](const Mark& m, const uint8_t* rec) {
          writer->Record(m, rec);
          if ((++w.rows & 0xFFF) == 0) progress.Update(w.rows, total);
          return sink.Step();
        },
        io.err);
    if (!sink.ok()) return false;
    if (!read.ok) {
      io.err << "tolvex: " << read.error << "; nothing written\n";
      return false;
    }
    writer->End();
    w.table = MakeSqlNames(request).table;
    w.path = s.path;
    w.skipped = read.skipped;
    written->push_back(w);
  }
  sink.buf() += "COMMIT;\n";
  return sink.Flush();
}

// The script into psql on the connection; false with the reason said.
bool IntoPsql(const std::vector<ConvertSource>& sources, const TargetOptions& o, Io io,
              std::vector<TableWritten>* written) {
  int fds[2];
  if (::pipe(fds) != 0) {
    io.err << "tolvex: no pipe to psql: " << std::strerror(errno) << "\n";
    return false;
  }
  std::string dbname = "--dbname=" + o.connection;
  const char* argv[] = {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", dbname.c_str(), nullptr};
  const pid_t child = ::fork();
  if (child < 0) {
    io.err << "tolvex: psql could not be started: " << std::strerror(errno) << "\n";
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (child == 0) {
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execvp("psql", const_cast<char* const*>(argv));
    const char msg[] = "tolvex: psql could not be run (is PostgreSQL's client installed?)\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, msg, sizeof msg - 1);
    ::_exit(127);
  }
  ::close(fds[0]);
  // psql ending early is a failed write here, not a signal that ends the tool.
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);
  bool ok;
  int write_error;
  {
    FdBuf buf(fds[1]);
    std::ostream out(&buf);
    Sink sink(out);
    ok = WriteScript(sources, o, io, sink, written);
    out.flush();
    write_error = buf.error();
  }
  ::close(fds[1]);
  ::sigaction(SIGPIPE, &before, nullptr);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const bool psql_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!psql_ok || !ok) {
    io.err << "tolvex: ";
    if (!psql_ok) {
      io.err << "psql "
             << (WIFEXITED(status) ? "ended with status " + std::to_string(WEXITSTATUS(status))
                                   : std::string("was killed"));
    } else {
      io.err << "writing to psql failed"
             << (write_error != 0 ? std::string(": ") + std::strerror(write_error) : "");
    }
    io.err << "; nothing committed\n";
    written->clear();
    return false;
  }
  return true;
}

}  // namespace

bool WritePostgresql(const std::vector<ConvertSource>& sources, const TargetOptions& o, Io io,
                     std::vector<TableWritten>* written) {
  if (!o.connection.empty()) return IntoPsql(sources, o, io, written);
  OutputArgs out_args{o.path};
  Output output(out_args, io);
  if (!output.Open("")) return false;
  Sink sink(output.stream());
  if (!WriteScript(sources, o, io, sink, written)) {
    written->clear();
    // OUT keeps what it held; a failed write is said as for every output.
    if (!sink.ok()) output.Finish(sink.error());
    return false;
  }
  return output.Finish(sink.error()) == kExitOk;
}

}  // namespace tolvex_cli
