// The JPEG decoder's error texts, all in one place. Each is one of two kinds
// of refusal, marked by its prefix: malformed data ("invalid JPEG format: ")
// and valid features this decoder does not decode ("unsupported JPEG
// feature: "). None carries a number, so each is one shared error, recognised
// by identity.
#pragma once

#include "base/error.h"

namespace zip2apng::image::jpeg {

// Markers and segments.
inline constinit const base::Error ErrMissingSoi{"invalid JPEG format: missing SOI marker"};
inline constinit const base::Error ErrMissingSof{"invalid JPEG format: missing SOF marker"};
inline constinit const base::Error ErrMissingSos{"invalid JPEG format: missing SOS marker"};
inline constinit const base::Error ErrMultipleSof{"invalid JPEG format: multiple SOF markers"};
inline constinit const base::Error ErrShortSegment{"invalid JPEG format: short segment length"};
inline constinit const base::Error ErrInvalidMarker{"invalid JPEG format: unknown marker"};
inline constinit const base::Error ErrUnsupportedMarker{"unsupported JPEG feature: unknown marker"};

// The frame header (SOF).
inline constinit const base::Error ErrSofLength{"invalid JPEG format: SOF has wrong length"};
inline constinit const base::Error ErrPrecision{"unsupported JPEG feature: precision"};
inline constinit const base::Error ErrComponentCount{
    "unsupported JPEG feature: number of components"};
inline constinit const base::Error ErrRepeatedComponentId{
    "invalid JPEG format: repeated component identifier"};
inline constinit const base::Error ErrBadTq{"invalid JPEG format: bad Tq value"};
inline constinit const base::Error ErrSamplingFactor{
    "invalid JPEG format: luma/chroma subsampling ratio"};
inline constinit const base::Error ErrSubsampling{
    "unsupported JPEG feature: luma/chroma subsampling ratio"};

// Tables (DHT, DQT) and the restart interval (DRI).
inline constinit const base::Error ErrDhtLength{"invalid JPEG format: DHT has wrong length"};
inline constinit const base::Error ErrBadTc{"invalid JPEG format: bad Tc value"};
inline constinit const base::Error ErrBadTh{"invalid JPEG format: bad Th value"};
inline constinit const base::Error ErrEmptyHuffmanTable{
    "invalid JPEG format: Huffman table has zero length"};
inline constinit const base::Error ErrHuffmanTableTooLong{
    "invalid JPEG format: Huffman table has excessive length"};
inline constinit const base::Error ErrDqtLength{"invalid JPEG format: DQT has wrong length"};
inline constinit const base::Error ErrBadPq{"invalid JPEG format: bad Pq value"};
inline constinit const base::Error ErrDriLength{"invalid JPEG format: DRI has wrong length"};

// The scan header (SOS).
inline constinit const base::Error ErrSosLength{"invalid JPEG format: SOS has wrong length"};
inline constinit const base::Error ErrSosComponentCount{
    "invalid JPEG format: SOS length inconsistent with number of components"};
inline constinit const base::Error ErrUnknownSelector{
    "invalid JPEG format: unknown component selector"};
inline constinit const base::Error ErrRepeatedSelector{
    "invalid JPEG format: repeated component selector"};
inline constinit const base::Error ErrBadTd{"invalid JPEG format: bad Td value"};
inline constinit const base::Error ErrBadTa{"invalid JPEG format: bad Ta value"};
inline constinit const base::Error ErrSamplingFactorsTooLarge{
    "invalid JPEG format: total sampling factors too large"};
inline constinit const base::Error ErrSpectralSelection{
    "invalid JPEG format: bad spectral selection bounds"};
inline constinit const base::Error ErrProgressiveAcComponents{
    "invalid JPEG format: progressive AC coefficients for more than one component"};
inline constinit const base::Error ErrSuccessiveApproximation{
    "invalid JPEG format: bad successive approximation values"};
inline constinit const base::Error ErrTooManyScans{"invalid JPEG format: too many scans"};

// Entropy-coded data.
inline constinit const base::Error ErrUndefinedHuffmanTable{
    "invalid JPEG format: uninitialized Huffman table"};
inline constinit const base::Error ErrShortHuffmanData{"invalid JPEG format: short Huffman data"};
inline constinit const base::Error ErrMissingFf00{"invalid JPEG format: missing 0xff00 sequence"};
inline constinit const base::Error ErrBadHuffmanCode{"invalid JPEG format: bad Huffman code"};
inline constinit const base::Error ErrTooManyCoefficients{
    "invalid JPEG format: too many coefficients"};
inline constinit const base::Error ErrUnexpectedHuffmanCode{
    "invalid JPEG format: unexpected Huffman code"};
inline constinit const base::Error ErrExcessiveDc{
    "unsupported JPEG feature: excessive DC component"};
inline constinit const base::Error ErrBadRestart{"invalid JPEG format: bad RST marker"};
// A progressive picture's first scan is an AC scan whose data are too few to
// pay for its blocks as a DC scan's would.
inline constinit const base::Error ErrAcScanBeforeDcScan{
    "invalid JPEG format: AC scan before DC scan"};

// The picture.
inline constinit const base::Error ErrUnknownColourModel{
    "unsupported JPEG feature: unknown color model: 4-component JPEG doesn't have Adobe APP14 "
    "metadata"};

}  // namespace zip2apng::image::jpeg
