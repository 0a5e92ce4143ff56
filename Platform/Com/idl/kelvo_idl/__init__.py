"""The .idl generator, one step a module.

lexer turns the text into tokens; parser reads them into a model (model, with the
types every file knows in known_types); loader reads a file's imports first so their
names are known; each module in writers turns a model into one output file.
kelvo_idl.py beside this package is the command line.
"""
