// The JPEG decoder's error texts, all in one place. Each is one of two kinds
// of refusal, marked by its prefix: malformed data ("invalid JPEG format: ")
// and valid features this decoder does not decode ("unsupported JPEG
// feature: "). None carries a number, so each is one shared error, recognised
// by identity.
#pragma once

#include "base/error.h"

namespace zip2apng::image::jpeg {

// Markers and segments.
extern const base::Error ErrMissingSoi;
extern const base::Error ErrMissingSof;
extern const base::Error ErrMissingSos;
extern const base::Error ErrMultipleSof;
extern const base::Error ErrShortSegment;
extern const base::Error ErrInvalidMarker;
extern const base::Error ErrUnsupportedMarker;

// The frame header (SOF).
extern const base::Error ErrSofLength;
extern const base::Error ErrPrecision;
extern const base::Error ErrComponentCount;
extern const base::Error ErrRepeatedComponentId;
extern const base::Error ErrBadTq;
extern const base::Error ErrSamplingFactor;
extern const base::Error ErrSubsampling;

// Tables (DHT, DQT) and the restart interval (DRI).
extern const base::Error ErrDhtLength;
extern const base::Error ErrBadTc;
extern const base::Error ErrBadTh;
extern const base::Error ErrEmptyHuffmanTable;
extern const base::Error ErrHuffmanTableTooLong;
extern const base::Error ErrDqtLength;
extern const base::Error ErrBadPq;
extern const base::Error ErrDriLength;

// The scan header (SOS).
extern const base::Error ErrSosLength;
extern const base::Error ErrSosComponentCount;
extern const base::Error ErrUnknownSelector;
extern const base::Error ErrRepeatedSelector;
extern const base::Error ErrBadTd;
extern const base::Error ErrBadTa;
extern const base::Error ErrSamplingFactorsTooLarge;
extern const base::Error ErrSpectralSelection;
extern const base::Error ErrProgressiveAcComponents;
extern const base::Error ErrSuccessiveApproximation;
extern const base::Error ErrTooManyScans;

// Entropy-coded data.
extern const base::Error ErrUndefinedHuffmanTable;
extern const base::Error ErrShortHuffmanData;
extern const base::Error ErrMissingFf00;
extern const base::Error ErrBadHuffmanCode;
extern const base::Error ErrTooManyCoefficients;
extern const base::Error ErrUnexpectedHuffmanCode;
extern const base::Error ErrExcessiveDc;
extern const base::Error ErrBadRestart;
// A progressive picture's first scan is an AC scan whose data are too few to
// pay for its blocks as a DC scan's would.
extern const base::Error ErrAcScanBeforeDcScan;

// The picture.
extern const base::Error ErrUnknownColourModel;

}  // namespace zip2apng::image::jpeg
