#ifndef JUNITREPORT_H
#define JUNITREPORT_H

#include "runrecord.h"

#include <QByteArray>

#include <vector>

// JUnit XML of unit runs: one <testsuites> (the plan), one <testsuite> per
// unit (named by its serial, with the run data as <properties>), one
// <testcase> per plan step with its values, units, limits and verdicts as
// <properties>. A failed step has a <failure message="..."> naming each
// value outside its limits with the limit; an incomplete step that ran has
// an <error type="incomplete" message="reason">; a step the run never
// reached (it was aborted before) is <skipped message="not run: ...">.
//
// A run that did not go through its plan says so on the document's first
// line, a comment "INCOMPLETE: SERIAL: reason" (one per such unit; the XML
// declaration is left out so that the comment comes first), and in its
// suite's "incomplete" property.
QByteArray junitXml(const std::vector<RunRecord> &records);

#endif // JUNITREPORT_H
