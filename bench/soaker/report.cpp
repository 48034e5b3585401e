/*
 * Turns the finished sessions into Markdown tables on a stream and into the number of failures
 * that decides the exit status. Report first sorts a copy of the results by session number, since
 * workers finish in any order, and the sections after it read that copy, so their order does not
 * depend on timing. ByGroup tallies the sessions under whatever property its callback returns, and
 * Table holds its rows until Print, because the widths depend on all of them.
 */
#include "bench/soaker/report.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

namespace soak {

namespace {

// A Markdown table with columns as wide as their widest cell.
class Table {
 public:
  // The head is row 0, so it takes part in the widths like any other row.
  explicit Table(std::vector<std::string> head) : rows_{std::move(head)} {}
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  void Print(std::ostream& out) const {
    // Sized by the head, so no row may have more cells than the head has. Widths count bytes.
    std::vector<size_t> w(rows_[0].size(), 0);
    for (const auto& r : rows_)
      for (size_t i = 0; i < r.size(); ++i) w[i] = std::max(w[i], r[i].size());
    auto line = [&](const std::vector<std::string>& r) {
      out << "|";
      for (size_t i = 0; i < r.size(); ++i) out << " " << r[i] << std::string(w[i] - r[i].size(), ' ') << " |";
      out << "\n";
    };
    line(rows_[0]);
    out << "|";
    // Two dashes more than the width, for the space on each side of a cell.
    for (size_t x : w) out << std::string(x + 2, '-') << "|";
    out << "\n";
    for (size_t i = 1; i < rows_.size(); ++i) line(rows_[i]);
    out << "\n";
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

std::string Fixed(double v, int decimals) {
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

struct Tally {
  int sessions = 0, failed = 0;
  double seconds = 0;
};

// Sessions grouped by one of their properties: in the order first seen with
// seconds (the scenarios, in their table's order), by name without.
void ByGroup(std::ostream& out, const std::string& what, const std::vector<Result>& results,
             const std::function<std::string(const Result&)>& group, bool withSeconds) {
  // The map alone would give the groups by name; this keeps the order in which they first appear.
  std::vector<std::string> order;
  std::map<std::string, Tally> t;
  for (const Result& r : results) {
    const std::string g = group(r);
    // Must be asked before t[g] below, which creates the entry.
    if (!t.count(g)) order.push_back(g);
    Tally& x = t[g];
    ++x.sessions;
    x.failed += r.passed ? 0 : 1;
    x.seconds += r.seconds;
  }
  if (!withSeconds) std::sort(order.begin(), order.end());
  std::vector<std::string> head = {what, "sessions", "passed", "failed"};
  if (withSeconds) head.push_back("mean s");
  Table table(head);
  for (const std::string& g : order) {
    const Tally& x = t[g];
    std::vector<std::string> row = {g, std::to_string(x.sessions), std::to_string(x.sessions - x.failed),
                                    std::to_string(x.failed)};
    // A group exists only because a session fell into it, so the divisor is at least 1.
    if (withSeconds) row.push_back(Fixed(x.seconds / x.sessions, 1));
    table.Add(row);
  }
  table.Print(out);
}

}  // namespace

int Report(std::ostream& out, const RunFacts& f, const std::vector<Result>& results) {
  int failed = 0;
  for (const Result& r : results) failed += r.passed ? 0 : 1;
  std::vector<Result> byIndex = results;
  std::sort(byIndex.begin(), byIndex.end(),
            [](const Result& a, const Result& b) { return a.plan.index < b.plan.index; });

  out << "Soak: " << byIndex.size() << " sessions in " << Fixed(f.wallSeconds / 60, 1) << " minutes, " << f.doors
      << " doors at once, seed " << f.seed << "\n\n";

  // Scenarios in the table's own order: by the first session of each.
  ByGroup(
      out, "scenario", byIndex, [](const Result& r) { return std::string(r.plan.scenario->name); }, true);
  ByGroup(
      out, "outcome", byIndex, [](const Result& r) { return std::string(r.plan.scenario->outcome); }, false);
  ByGroup(
      out, "program", byIndex, [](const Result& r) { return r.plan.program; }, false);
  ByGroup(
      out, "line", byIndex,
      [](const Result& r) {
        return LineName(r.plan.line) + (r.plan.charset == e2e::LineCharset::kUtf8 ? " utf8" : "");
      },
      false);
  ByGroup(
      out, "pacing and console", byIndex,
      [](const Result& r) { return std::string(r.plan.paced ? "paced, " : "unpaced, ") + ConsoleName(r.plan.console); },
      false);

  // Growth of every door from the menu to its last wait.
  struct Figure {
    const char* name;
    std::function<double(const Result&)> of;
    // Starts far below any real change, so the first value replaces it even when a door shrank and
    // the value is negative.
    double sum = 0, most = -1e18;
    // The session with the largest growth; -1 while no door was sampled, which the table shows as
    // a dash.
    int mostAt = -1, n = 0;
  };
  std::vector<Figure> figs = {
      {"resident memory (RSS), kB", [](const Result& r) { return r.end.rssKb - r.start.rssKb; }},
      {"proportional memory (PSS), kB", [](const Result& r) { return r.end.pssKb - r.start.pssKb; }},
      {"open descriptors, beyond an opened capture file",
       [](const Result& r) { return double(r.end.descriptors - r.start.descriptors - r.expectedDescriptorChange); }},
      {"threads", [](const Result& r) { return double(r.end.threads - r.start.threads); }},
  };
  double rssAtStart = 0, fdsAtStart = 0, threadsAtStart = 0;
  int sampled = 0;
  for (const Result& r : byIndex) {
    // A session that never reached the menu, or whose door could not be read at one of the two
    // moments, has no growth to show and stays out of the averages.
    if (!r.start.valid || !r.end.valid) continue;
    ++sampled;
    rssAtStart += r.start.rssKb;
    fdsAtStart += r.start.descriptors;
    threadsAtStart += r.start.threads;
    for (Figure& g : figs) {
      const double v = g.of(r);
      g.sum += v;
      ++g.n;
      // Strictly greater, so among equals the lowest session number is named.
      if (v > g.most) {
        g.most = v;
        g.mostAt = r.plan.index;
      }
    }
  }
  out << "Growth of each door from the menu to its last wait (" << sampled << " doors sampled; at the menu a door held "
      << (sampled ? Fixed(rssAtStart / sampled, 0) : "-") << " kB resident, "
      << (sampled ? Fixed(fdsAtStart / sampled, 1) : "-") << " descriptors and "
      << (sampled ? Fixed(threadsAtStart / sampled, 1) : "-") << " threads on average):\n\n";
  Table growth({"figure", "mean", "most", "in session"});
  for (const Figure& g : figs)
    growth.Add({g.name, g.n ? Fixed(g.sum / g.n, 1) : "-", g.n ? Fixed(g.most, 0) : "-",
                g.mostAt >= 0 ? std::to_string(g.mostAt) : "-"});
  growth.Add({"the soak's own descriptors, start to end", "-",
              std::to_string(f.soakDescriptorsAtEnd - f.soakDescriptorsAtStart), "-"});
  growth.Print(out);

  // How fast the doors took what callers typed ahead (a flood behind a full
  // line input, a paste into the chat): a figure, not a verdict.
  struct Intake {
    // The rate comes first in the pair, so sorting puts the slowest at the front, with its session
    // beside it.
    std::vector<std::pair<double, int>> rates;  // bytes a second, session
  };
  std::map<std::string, Intake> intake;
  // Requiring a time above zero also keeps the division sound.
  for (const Result& r : byIndex)
    if (r.typedAhead > 0 && r.typedAheadSeconds > 0)
      intake[std::string(r.plan.scenario->name) + (r.plan.paced ? ", paced" : ", unpaced")].rates.emplace_back(
          r.typedAhead / r.typedAheadSeconds, r.plan.index);
  if (!intake.empty()) {
    out << "Bytes typed ahead, as fast as the line carries them, and how fast the doors took them (a paced line "
           "carries baud/10 bytes a second times the clock rate):\n\n";
    Table t({"typed ahead", "sessions", "median, bytes/s", "slowest, bytes/s", "in session"});
    for (auto& [name, in] : intake) {
      // The median is then the element at half the size: with 4 sessions that is index 2, the
      // third slowest, and not the mean of the middle two.
      std::sort(in.rates.begin(), in.rates.end());
      t.Add({name, std::to_string(in.rates.size()), Fixed(in.rates[in.rates.size() / 2].first, 0),
             Fixed(in.rates.front().first, 0), std::to_string(in.rates.front().second)});
    }
    t.Print(out);
  }

  // Counts every single finding, so a session with three of them adds 3 here but only 1 to the
  // failures in the last line.
  size_t anomalies = f.runAnomalies.size();
  for (const Result& r : byIndex) anomalies += r.anomalies.size();
  out << "Anomalies: " << anomalies << "\n";
  constexpr size_t kShown = 40;
  size_t shown = 0;
  for (const std::string& a : f.runAnomalies) out << "- the run: " << a << "\n";
  for (const Result& r : byIndex) {
    if (r.passed) continue;
    // True at the 41st failed session: with 45 failures, 40 are listed and the line speaks of 5
    // further sessions.
    if (shown++ == kShown) {
      out << "- ... and more in " << (failed - static_cast<int>(kShown)) << " further sessions\n";
      break;
    }
    out << "- session " << r.plan.index << " (" << r.plan.scenario->name << "; " << r.plan.Where()
        << "), again with: bench/soak --session " << r.plan.index << f.repeat << "\n";
    for (const std::string& a : r.anomalies) {
      std::string indented;
      // An anomaly may hold whole screens; indenting after each line break keeps them inside their
      // list item.
      for (char c : a) indented += c == '\n' ? std::string("\n    ") : std::string(1, c);
      out << "    " << indented << "\n";
    }
  }
  out << "\n";
  // Each anomaly of the run counts like a failed session but is taken from no session: of 50
  // sessions with 2 failed and 1 such anomaly, the line reads 48 passed, 3 failed.
  const int failures = failed + static_cast<int>(f.runAnomalies.size());
  out << (static_cast<int>(byIndex.size()) - failed) << " passed, " << failures << " failed\n";
  return failures;
}

}  // namespace soak
