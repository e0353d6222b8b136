// The SQL names of a table and its columns.
#include "sql_names.h"

#include <algorithm>
#include <set>

namespace tolvex_cli {
namespace {

// PostgreSQL's reserved key words: none of them can name a column or a
// table unquoted.
const std::set<std::string>& Reserved() {
  // Every word is lower case because the lookup uses a name that Lower has already folded; an
  // entry with a capital would never match. The set is a function-local static, built on the first
  // call and then shared, and Name asks for it only when it folds, so a run that keeps the case
  // never builds it.
  static const std::set<std::string> words = {"all",
                                              "analyse",
                                              "analyze",
                                              "and",
                                              "any",
                                              "array",
                                              "as",
                                              "asc",
                                              "asymmetric",
                                              "authorization",
                                              "binary",
                                              "both",
                                              "case",
                                              "cast",
                                              "check",
                                              "collate",
                                              "collation",
                                              "column",
                                              "concurrently",
                                              "constraint",
                                              "create",
                                              "cross",
                                              "current_catalog",
                                              "current_date",
                                              "current_role",
                                              "current_schema",
                                              "current_time",
                                              "current_timestamp",
                                              "current_user",
                                              "default",
                                              "deferrable",
                                              "desc",
                                              "distinct",
                                              "do",
                                              "else",
                                              "end",
                                              "except",
                                              "false",
                                              "fetch",
                                              "for",
                                              "foreign",
                                              "freeze",
                                              "from",
                                              "full",
                                              "grant",
                                              "group",
                                              "having",
                                              "ilike",
                                              "in",
                                              "initially",
                                              "inner",
                                              "intersect",
                                              "into",
                                              "is",
                                              "isnull",
                                              "join",
                                              "lateral",
                                              "leading",
                                              "left",
                                              "like",
                                              "limit",
                                              "localtime",
                                              "localtimestamp",
                                              "natural",
                                              "not",
                                              "notnull",
                                              "null",
                                              "offset",
                                              "on",
                                              "only",
                                              "or",
                                              "order",
                                              "outer",
                                              "overlaps",
                                              "placing",
                                              "primary",
                                              "references",
                                              "returning",
                                              "right",
                                              "select",
                                              "session_user",
                                              "similar",
                                              "some",
                                              "symmetric",
                                              "system_user",
                                              "table",
                                              "tablesample",
                                              "then",
                                              "to",
                                              "trailing",
                                              "true",
                                              "union",
                                              "unique",
                                              "user",
                                              "using",
                                              "variadic",
                                              "verbose",
                                              "when",
                                              "where",
                                              "window",
                                              "with"};
  return words;
}

// Folds by ASCII range instead of tolower, so the locale plays no part. Bytes from 0x80 up pass
// through unchanged, which keeps UTF-8 sequences whole, but letters such as Ñ and ñ stay different
// names.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    // The parameter is unsigned char, so a byte above 0x7F compares as a positive value and falls
    // outside A to Z. For 'D' the result is 68 - 65 + 97 = 100, which is 'd'.
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return s;
}

// Hands out names, each once; two names that differ only in case are the
// same name to both databases.
class Namer {
 public:
  // The pointer to changes is kept, not a copy of the list, so the vector must outlive the Namer.
  // Several Namers may append to the same list, as MakeSqlNames has them do.
  Namer(bool fold, std::vector<std::string>* changes) : fold_(fold), changes_(changes) {}
  // Reserves a name without returning or listing it. It has to come before the Name calls that
  // should give way to it, as a name already handed out is not revised.
  void Take(const std::string& name) { taken_.insert(Lower(name)); }
  // Works in a fixed order: fold, then step aside from a reserved word, then step aside from taken
  // names. The last step has to come last, because the '_' added for a reserved word can itself
  // run into a column declared with that name. With folding on, the columns order_ and Order
  // become order_ and order__2.
  std::string Name(const char* what, const std::string& declared) {
    // Folding alone leaves the reason empty, so DNI turning into dni adds no entry to the changes.
    std::string name = fold_ ? Lower(declared) : declared;
    std::string why;
    // Checked only when folding; a name whose case is kept is returned as declared even if it is a
    // reserved word.
    if (fold_ && Reserved().count(name) > 0) {
      // The reason is built before the '_' is added, so it quotes the reserved word itself and not
      // the new name.
      why = name + " is a reserved word";
      name += '_';
    }
    if (taken_.count(Lower(name)) > 0) {
      // A reason already set by the reserved word stays, so each name is listed at most once and
      // with the first cause.
      if (why.empty()) why = name + " is taken";
      const std::string base = name;
      // Each try starts again from base, giving x_2, x_3 and not x_2_3. The loop tests every
      // candidate too: with x and x_2 taken, another x becomes x_3. It ends because the set of
      // taken names is finite.
      for (int n = 2; taken_.count(Lower(name)) > 0; ++n) name = base + "_" + std::to_string(n);
    }
    // Records the final name, suffix included, so a later column declared with that very spelling
    // also has to move on.
    taken_.insert(Lower(name));
    if (!why.empty())
      changes_->push_back(std::string(what) + " " + declared + " is " + name + " (" + why + ")");
    // Returned in the case chosen above; only the key in the set is forced to lower case.
    return name;
  }

 private:
  bool fold_;
  std::vector<std::string>* changes_;
  // Lower-case keys, whatever the case of the names handed out. Lookups and inserts must both go
  // through Lower, or Nombre and nombre would pass as two names.
  std::set<std::string> taken_;
};

}  // namespace

// Columns are named in layout order, so the earlier of two clashing columns keeps its plain name
// and the result at index i belongs to layout column i. The order of the changes is the table
// first, then the columns.
SqlNames MakeSqlNames(const std::string& table, const Layout& layout, Dialect dialect,
                      bool keep_case, const std::vector<std::string>& taken) {
  // Keeping the case has an effect only for PostgreSQL; any other dialect keeps it whatever
  // keep_case says.
  const bool fold = dialect == Dialect::kPostgresql && !keep_case;
  SqlNames names;
  // The table has a Namer of its own, so a column may bear the same name as its table without
  // getting a suffix.
  Namer tables(fold, &names.changes);
  names.table = tables.Name("table", table);
  Namer columns(fold, &names.changes);
  // Must run before the layout's columns are named. With id in taken, a layout column ID becomes
  // id_2 when folded, or ID_2 with the case kept.
  for (const std::string& name : taken) columns.Take(name);
  for (const Column& c : layout.columns) names.columns.push_back(columns.Name("column", c.name));
  return names;
}

}  // namespace tolvex_cli
