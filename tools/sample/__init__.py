"""The parts of the sample generator; tools/make_sample.py is the command that puts them together.

    common    the sample system's address, attribute bits, dates and byte helpers
    text      words, people, the corpus of message bodies, nodes, kludges and origins
    plans     the cutoff rule, the arrivals, numbers and threads of an area's messages, lastread pointers
    squish    Squish bases
    jam       JAM bases
    folder    folder areas (*.MSG)
    areas     the sample's areas, and the writing of one area with its manifest entry
    lists     zavik.ctl, squish.cfg, the husky configuration and the manifest file

Every byte is laid out here from the on-disk format description; Zavik's own library is not
used. Importers set sys.dont_write_bytecode first, so that no __pycache__ appears in tools/.
"""
