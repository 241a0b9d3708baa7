#ifndef BLANDALTMANPLOT_H
#define BLANDALTMANPLOT_H

#include "measurementrecord.h"

#include <QSize>
#include <QString>

#include <vector>

// Draws the Bland-Altman plot of `records` (those with a result and a
// reference) into a PNG file of `size` pixels: the difference (module -
// reference) against the mean of the two, systolic and diastolic in two
// colours, each with lines at its bias and limits of agreement, over the
// +-5 mmHg band of criterion 1. Needs a QApplication (the offscreen
// platform will do). False and a message when the file cannot be written.
bool writeBlandAltmanPlot(const std::vector<MeasurementRecord> &records, const QString &file,
                          QSize size, QString *error);

#endif // BLANDALTMANPLOT_H
