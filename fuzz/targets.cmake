# The fuzz targets and the libraries each one's entry file needs, for the
# libFuzzer executables (fuzz/) and the replay runners of tests/reliability.
# run_fuzz.sh and make_seeds.py read the list from here.
set(ZIP2APNG_FUZZ_TARGETS zip_reader jpeg_decoder png_decoder conversion apng_writer apng_optimiser inflate
    frames2apng_input)
set(ZIP2APNG_FUZZ_zip_reader_LIBS zip2apng::proto_apng)
set(ZIP2APNG_FUZZ_jpeg_decoder_LIBS zip2apng::decoders)
set(ZIP2APNG_FUZZ_png_decoder_LIBS zip2apng::decoders)
set(ZIP2APNG_FUZZ_conversion_LIBS zip2apng::proto_apng)
set(ZIP2APNG_FUZZ_apng_writer_LIBS zip2apng::apng_writer zip2apng::decoders)
set(ZIP2APNG_FUZZ_apng_optimiser_LIBS zip2apng::apng_writer)
set(ZIP2APNG_FUZZ_inflate_LIBS zip2apng::decoders ZLIB::ZLIB)
set(ZIP2APNG_FUZZ_frames2apng_input_LIBS zip2apng::frames2apng)
