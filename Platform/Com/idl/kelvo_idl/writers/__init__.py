"""One module per output file, and what they share (cxx)."""
