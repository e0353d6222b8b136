// Positional changes in one transaction, on the engine and beside it on the
// stores a user would pick instead, on a file of 1,000,000 71-byte records
// (--tx_sizes=N,N,... sets others): insertions and deletions at random
// positions and at the front, 1,000 of each, and 100,000 random insertions.
// The positions are drawn once (each in the list as it is at that change)
// and the same for every store.
//
// The stores: the engine; Berkeley DB (RECNO with DB_RENUMBER) in a
// transactional environment with DB_TXN_NOSYNC, the like of the engine's
// transaction (atomic when the process dies, not synced), and without an
// environment, as compare_bench runs it (nothing atomic, the calls alone);
// SQLite, one BEGIN and COMMIT, each call a savepoint of it, its table and
// its renumbering as compare_bench has them (bdb_store.h, sqlite_store.h).
//
// Each benchmark is one workload; each of its three iterations a round that
// runs it once on every store, the order rotating, each from a fresh copy of
// the same base file (made once, untimed). Timed: Begin, the calls, Commit,
// and the close after them (the engine's syncs the file, Berkeley DB's
// writes its cache back, SQLite's checkpoints its log). A store stops taking
// changes after a round has run --tx_budget seconds (10 unless told), so the
// stores that renumber every row behind a change give their time per change
// from a few; "(k ops)" says how many ran. Every store's result is checked
// against the order the changes leave (positional_model.h): the count, 1,000
// records spread over the list and the first 100 records inserted.
//
// The counters and the table are medians of the rounds: the whole
// transaction (<store>_ms), its Commit and its close alone, the peak memory
// (figures.h), and the engine's time per change over each store's
// (engine/<store>, the median of the rounds' own ratios; above 1 the
// engine is slower).
#pragma once

namespace bench {

// Registers the benchmarks, taking --tx_sizes= and --tx_budget= out of the
// arguments.
void RegisterPositionalTransactions(int* argc, char** argv);
// The medians of the benchmarks that ran, as Markdown tables on stdout.
void PrintPositionalTransactions();

}  // namespace bench
