// convert: data files into one SQLite database, a typed table a file, or
// into one PostgreSQL script (or straight into psql). Each file's layout is
// found for it (convert_sources.h); a file without one, or damaged, is left
// out with the reason unless --guess or --salvage says otherwise. The
// writing is all or nothing (convert_target.h); a summary ends it.
#include <algorithm>

#include "command.h"
#include "commands.h"
#include "convert_sources.h"
#include "convert_target.h"
#include "sql_args.h"

namespace tolvex_cli {
namespace {

// Converts several data files in three stages: PlanSources settles the layout of each file or a
// reason to leave it out, one of two writers puts the accepted ones into the target, and a summary
// names what went in and what did not. ConvertCommand fills a ConvertArgs from the options and
// refuses contradictory ones before Convert runs. The exit status starts from the worst source and
// can only be raised by a failed write, until the final flush has its say.
constexpr std::string_view kConvertHelp =
    "Usage: tolvex convert -o DB [--headers DIR] [--layout L] [--guess] [--salvage]\n"
    "                      [--replace|--append] FILE...\n"
    "       tolvex convert --dialect postgresql [-o OUT | --connection URI] ... FILE...\n"
    "Writes the records of every FILE into one SQLite database DB (made when\n"
    "missing), one typed table a file, named as the file without its extension\n"
    "(a name taken gets _2). Each file's layout is the first of: --layout; the\n"
    "layout saved beside it (FILE-layout.h); a header of its base name in\n"
    "--headers DIR, without case (clientes.fil: CLIENTES.H); the console\n"
    "program's record when its header names that program. All tables go in\n"
    "one transaction: on any failure DB is left as it was.\n"
    "  -o DB               the SQLite database (with postgresql: the script's OUT,\n"
    "                      standard output by default)\n"
    "  --headers DIR       where the old program's header files are\n"
    "  --guess             a file with no layout found is read with the layout\n"
    "                      guessed from its records (printed on standard error);\n"
    "                      without it the file is left out\n"
    "  --salvage           a damaged file gives what can still be read (the notes\n"
    "                      on standard error); without it the file is left out\n"
    "  --replace           a table that is there already is replaced\n"
    "  --append            a table that is there already gets the records added\n"
    "                      (without either, a table that is there stops it all)\n"
    "  --dialect sqlite|postgresql   into DB (default), or one PostgreSQL script:\n"
    "                      SET, BEGIN, CREATE TABLE and COPY for each file, COMMIT\n"
    "  --connection URI    postgresql: the script goes straight into psql on that\n"
    "                      connection (psql -v ON_ERROR_STOP=1 --dbname=URI)\n"
    "  --keep-case         postgresql: names keep their case, as for dump\n"
    "A summary says each table, its rows and its file, and every file left out\n"
    "and why. The files are only read. Exit 0 when every file went in whole;\n"
    "1 when one was left out or salvaged, or the writing failed (then nothing is\n"
    "written); 2 when one could not be read or is not a data file.\n";

// Declare binds the options to these fields and Finish adds the files. The dialect and keep_case
// live in source, since planning needs them too; Convert copies keep_case from there to the target
// options.
struct ConvertArgs {
  std::vector<std::string> files;
  OutputArgs output;
  SourceOptions source;
  bool replace = false;
  bool append = false;
  std::string connection;
};

int Convert(const ConvertArgs& a, Io io) {
  const std::vector<ConvertSource> sources = PlanSources(a.files, a.source, io);
  int status = kExitOk;
  bool any = false;
  for (const ConvertSource& s : sources) {
    // The statuses grow with severity, so the maximum keeps the worst: sources giving 0, 2 and 1
    // leave 2.
    status = std::max(status, s.status);
    any = any || s.skipped.empty();
  }
  TargetOptions t;
  t.path = a.output.path;
  t.connection = a.connection;
  // Finish has already refused --replace together with --append, so the order of the tests decides
  // nothing; with neither flag an existing table stops the conversion.
  t.existing = a.replace ? Existing::kReplace : a.append ? Existing::kAppend : Existing::kRefuse;
  t.keep_case = a.source.keep_case;
  const bool pg = a.source.dialect == Dialect::kPostgresql;
  // The summary goes where the script does not.
  const bool script_on_out = pg && a.connection.empty() && (t.path.empty() || t.path == "-");
  // With -o FILE or --connection the script goes elsewhere and the summary can use standard
  // output. Only a script written to standard output moves it to standard error, which keeps the
  // script loadable.
  std::ostream& summary = script_on_out ? io.err : io.out;
  std::vector<TableWritten> written;
  // When every source was left out, neither writer is called, so an existing target is not even
  // opened. The status then comes from the sources alone.
  if (!any) {
    io.err << "tolvex: no file to convert; nothing written\n";
  } else if (!(pg ? WritePostgresql(sources, t, io, &written)
                  : WriteSqlite(sources, t, io, &written))) {
    // Taking the maximum keeps a 2 from an unreadable source, which a plain assignment would lower
    // to 1.
    status = std::max(status, kExitFault);
  } else {
    int64_t rows = 0;
    for (const TableWritten& w : written) rows += w.rows;
    // A PostgreSQL script is called "the script" even when -o names its file; only a SQLite target
    // is shown by its path.
    const std::string into = !pg                     ? t.path
                             : !a.connection.empty() ? std::string("psql")
                                                     : "the script";
    summary << into << ": " << written.size() << (written.size() == 1 ? " table, " : " tables, ")
            << rows << (rows == 1 ? " row" : " rows") << "\n";
    for (const TableWritten& w : written) {
      summary << "  " << w.table << ": " << w.rows << (w.rows == 1 ? " row" : " rows") << " from "
              << w.path;
      if (w.skipped > 0) summary << " (salvaged; " << w.skipped << " passed over)";
      summary << "\n";
    }
  }
  // Stands outside the branches above, so the reasons for files left out are printed even when
  // nothing was written.
  for (const ConvertSource& s : sources) {
    if (!s.skipped.empty()) summary << "  left out " << s.path << ": " << s.skipped << "\n";
  }
  // A failed flush of standard output replaces the status with kExitFault, even after a conversion
  // that succeeded.
  return FinishOut(io, status);
}

// The options are bound to addresses inside a_, and two handlers capture this, so the object must
// stay where it is from Declare until the options have been applied.
class ConvertCommand : public Command {
 public:
  void Declare(OptionSet& set) override {
    a_.output.Declare(set);
    a_.source.layout.Declare(set);
    set.Value("--headers", &a_.source.headers);
    set.Flag("--guess", &a_.source.guess);
    set.Flag("--salvage", &a_.source.salvage);
    set.Flag("--replace", &a_.replace);
    set.Flag("--append", &a_.append);
    set.Value("--dialect", [this](const std::string& value, std::string* error) {
      return ParseDialect(value, &a_.source.dialect, error);
    });
    // An empty value is refused here because an empty connection means "none given" everywhere
    // else: without this test, --connection "" would silently write a script instead of running
    // psql.
    set.Value("--connection", [this](const std::string& value, std::string* error) {
      if (value.empty()) {
        *error = "--connection needs a URI";
        return false;
      }
      a_.connection = value;
      return true;
    });
    set.Flag("--keep-case", &a_.source.keep_case);
  }
  // Checks that involve two options wait until here, when all are applied, so --connection may
  // come before --dialect on the command line. Conflicts are tested before the operands: a bare
  // "convert" complains about the missing -o, not the missing FILE.
  bool Finish(const std::vector<std::string>& operands, std::string* error) override {
    const bool pg = a_.source.dialect == Dialect::kPostgresql;
    if (a_.replace && a_.append) {
      *error = "--replace and --append contradict each other";
    } else if (!pg && a_.output.path.empty()) {
      *error = "convert needs -o DB, the SQLite database to write";
    } else if (!pg && (!a_.connection.empty() || a_.source.keep_case)) {
      *error = std::string(a_.connection.empty() ? "--keep-case" : "--connection") +
               " goes with --dialect postgresql";
    } else if (!a_.connection.empty() && !a_.output.path.empty()) {
      *error = "--connection and -o contradict each other (psql writes into the database)";
    } else {
      // Reached only when no conflict was found; the other branches set *error and fall through to
      // the false below.
      return SomeFiles(operands, &a_.files, error);
    }
    return false;
  }
  int Run(Io io) override { return Convert(a_, io); }
  // The layout help is appended because Declare also takes the shared layout options, whose text
  // is kept in one place.
  std::string Help() const override {
    return std::string(kConvertHelp) + "\n" + std::string(kLayoutHelp);
  }

 private:
  ConvertArgs a_;
};

}  // namespace

std::unique_ptr<Command> MakeConvertCommand() { return std::make_unique<ConvertCommand>(); }

}  // namespace tolvex_cli
