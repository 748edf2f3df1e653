// The whole signal library in one include.
#pragma once

#include <pitchshift/analysis_window.h>
#include <pitchshift/band_filter.h>
#include <pitchshift/contour_tracker.h>
#include <pitchshift/frequency_shifter.h>
#include <pitchshift/hilbert_transformer.h>
#include <pitchshift/pitch_estimator.h>
#include <pitchshift/pitch_tracker.h>
#include <pitchshift/shift_histogram.h>
#include <pitchshift/spectral_correlation.h>
#include <pitchshift/transforms.h>
