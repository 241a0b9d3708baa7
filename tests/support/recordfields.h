#ifndef RECORDFIELDS_H
#define RECORDFIELDS_H

// Measurement records compared field by field.

#include "measurementrecord.h"

#include <QStringList>

// What recordFields() leaves out: what a test cannot know beforehand (the
// id a store gives, the times of a live measurement) or did not read.
enum RecordFieldsLeftOut {
    AllFields = 0,
    WithoutId = 1,
    WithoutTimes = 2,
    WithoutSamples = 4,
};

// Every field of `record` as "name: value", one entry a field, times with
// their time spec, each sample as its own entry. Written for
//     QCOMPARE(recordFields(got), recordFields(want));
// so that a difference names its field.
QStringList recordFields(const MeasurementRecord &record, int leftOut = AllFields);

#endif // RECORDFIELDS_H
