// The whole signal library in one include.
//
// Floating-point state: every entry here runs in the default state (round to
// nearest, subnormals kept, exceptions masked, x87 precision 64 bits)
// whatever the caller set, and gives the caller's state back on return or
// exception: no result depends on the caller's rounding, flushing,
// exception masks or x87 precision.
#pragma once

#include <pitchshift/analysis_window.h>
#include <pitchshift/band_filter.h>
#include <pitchshift/contour_tracker.h>
#include <pitchshift/frequency_shifter.h>
#include <pitchshift/hilbert_transformer.h>
#include <pitchshift/pitch_estimator.h>
#include <pitchshift/pitch_tracker.h>
#include <pitchshift/recording_shifter.h>
#include <pitchshift/shift_histogram.h>
#include <pitchshift/spectral_correlation.h>
#include <pitchshift/transform_plan.h>
#include <pitchshift/transforms.h>
