#ifndef BENCHCOMMAND_H
#define BENCHCOMMAND_H

class QCommandLineParser;

// `nibp-cli run PLAN PORT...`: a test plan on every port at once, one unit
// per port, with the reports and the record of each unit run.
void setupRun(QCommandLineParser &parser);
int runRun(const QCommandLineParser &parser);

#endif // BENCHCOMMAND_H
