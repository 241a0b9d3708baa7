#ifndef BENCHCOMMAND_H
#define BENCHCOMMAND_H

class QCommandLineParser;

// `nibp-cli run PLAN PORT...`: a test plan on every port at once, one unit
// per port, with the reports and the record of each unit run.
void setupRun(QCommandLineParser &parser);
int runRun(const QCommandLineParser &parser);

// `report --runs` and `export --runs`: the unit runs of the record store.
#include "unitrunrow.h"

#include <vector>

// Adds --runs and --serial to report or export.
void addRunOptions(QCommandLineParser &parser);

enum class RunListing {
    Text, // a header line and one tab-separated line per run (report)
    Csv,  // unitRunCsvHeader() and one row per run (export)
    Json, // the run record of each run, one JSON object per line
};
void printRuns(const std::vector<UnitRunRow> &runs, RunListing listing);

#endif // BENCHCOMMAND_H
