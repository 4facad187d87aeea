/*
 * Defines the error objects that the JPEG decoder's header declares, each built from a fixed text
 * and never changed afterwards. Because callers tell errors apart by object rather than by text, a
 * second definition with the same words would be a different error. The groups follow the header's
 * order, from markers through frame, tables and scan to coded data and the picture.
 */
#include "image/jpeg/messages.h"

namespace zip2apng::image::jpeg {

// constinit makes the compiler reject an initialiser it can't evaluate at compile time, so these
// objects are ready before dynamic initialisation starts in any translation unit. A const at
// namespace scope has internal linkage by default; the extern declarations in the included header
// are what make these visible to other files.
constinit const base::Error ErrMissingSoi{"invalid JPEG format: missing SOI marker"};
constinit const base::Error ErrMissingSof{"invalid JPEG format: missing SOF marker"};
constinit const base::Error ErrMissingSos{"invalid JPEG format: missing SOS marker"};
constinit const base::Error ErrMultipleSof{"invalid JPEG format: multiple SOF markers"};
constinit const base::Error ErrShortSegment{"invalid JPEG format: short segment length"};
constinit const base::Error ErrInvalidMarker{"invalid JPEG format: unknown marker"};
// Shares its ending with ErrInvalidMarker, so only the prefix tells malformed data from an
// unsupported feature in the text. ErrSamplingFactor and ErrSubsampling form the same kind of
// pair.
constinit const base::Error ErrUnsupportedMarker{"unsupported JPEG feature: unknown marker"};

constinit const base::Error ErrSofLength{"invalid JPEG format: SOF has wrong length"};
constinit const base::Error ErrPrecision{"unsupported JPEG feature: precision"};
constinit const base::Error ErrComponentCount{"unsupported JPEG feature: number of components"};
constinit const base::Error ErrRepeatedComponentId{
    "invalid JPEG format: repeated component identifier"};
constinit const base::Error ErrBadTq{"invalid JPEG format: bad Tq value"};
constinit const base::Error ErrSamplingFactor{"invalid JPEG format: luma/chroma subsampling ratio"};
constinit const base::Error ErrSubsampling{
    "unsupported JPEG feature: luma/chroma subsampling ratio"};

constinit const base::Error ErrDhtLength{"invalid JPEG format: DHT has wrong length"};
constinit const base::Error ErrBadTc{"invalid JPEG format: bad Tc value"};
constinit const base::Error ErrBadTh{"invalid JPEG format: bad Th value"};
constinit const base::Error ErrEmptyHuffmanTable{
    "invalid JPEG format: Huffman table has zero length"};
constinit const base::Error ErrHuffmanTableTooLong{
    "invalid JPEG format: Huffman table has excessive length"};
constinit const base::Error ErrDqtLength{"invalid JPEG format: DQT has wrong length"};
constinit const base::Error ErrBadPq{"invalid JPEG format: bad Pq value"};
constinit const base::Error ErrDriLength{"invalid JPEG format: DRI has wrong length"};

constinit const base::Error ErrSosLength{"invalid JPEG format: SOS has wrong length"};
constinit const base::Error ErrSosComponentCount{
    "invalid JPEG format: SOS length inconsistent with number of components"};
constinit const base::Error ErrUnknownSelector{"invalid JPEG format: unknown component selector"};
constinit const base::Error ErrRepeatedSelector{"invalid JPEG format: repeated component selector"};
constinit const base::Error ErrBadTd{"invalid JPEG format: bad Td value"};
constinit const base::Error ErrBadTa{"invalid JPEG format: bad Ta value"};
constinit const base::Error ErrSamplingFactorsTooLarge{
    "invalid JPEG format: total sampling factors too large"};
constinit const base::Error ErrSpectralSelection{
    "invalid JPEG format: bad spectral selection bounds"};
constinit const base::Error ErrProgressiveAcComponents{
    "invalid JPEG format: progressive AC coefficients for more than one component"};
constinit const base::Error ErrSuccessiveApproximation{
    "invalid JPEG format: bad successive approximation values"};
constinit const base::Error ErrTooManyScans{"invalid JPEG format: too many scans"};

// Differs from a bad Td or Ta: a selector in range can still name a table that no DHT segment has
// filled, whose HuffmanTable::defined keeps its initial false.
constinit const base::Error ErrUndefinedHuffmanTable{
    "invalid JPEG format: uninitialized Huffman table"};
constinit const base::Error ErrShortHuffmanData{"invalid JPEG format: short Huffman data"};
// Inside coded data a 0xff byte is followed by a stuffed zero, since otherwise the two bytes would
// read as a marker.
constinit const base::Error ErrMissingFf00{"invalid JPEG format: missing 0xff00 sequence"};
constinit const base::Error ErrBadHuffmanCode{"invalid JPEG format: bad Huffman code"};
constinit const base::Error ErrTooManyCoefficients{"invalid JPEG format: too many coefficients"};
constinit const base::Error ErrUnexpectedHuffmanCode{
    "invalid JPEG format: unexpected Huffman code"};
constinit const base::Error ErrExcessiveDc{"unsupported JPEG feature: excessive DC component"};
constinit const base::Error ErrBadRestart{"invalid JPEG format: bad RST marker"};
constinit const base::Error ErrAcScanBeforeDcScan{"invalid JPEG format: AC scan before DC scan"};

// The compiler joins the two literals with nothing between them, so the space after APP14 keeps it
// apart from "metadata".
constinit const base::Error ErrUnknownColourModel{
    "unsupported JPEG feature: unknown color model: 4-component JPEG doesn't have Adobe APP14 "
    "metadata"};

}  // namespace zip2apng::image::jpeg
