"""What the parser builds from one file.

Declarations are Nodes; their fields by kind:
  library     name, uuid
  category    name, uuid, text
  const       name, type, value, where
  alias       name, type
  enum        name, tag, text, members (enumerator: name, value)
  struct      name, tag, text, fields (name, type, dim)
  interface   name, base, disp, uuid, dual, text, where, methods
  coclass     name, uuid, progid, vi, text, cats, default, source
A method has name, kind (method, propget, propput, propputref), id (None for the next
free one), params, ret, where, path, text, local (in the C++ interface only: not in
the dispatch table, not callable from another process) and ipc (a local method that
crosses processes all the same); a parameter name, type, dir_in, dir_out,
retval, optional, default, where, iid_is (for an [out] IUnknown** or void** whose interface
another parameter names, that parameter's name; else None) and size_is (for an array, the
name of the parameter that counts its elements; else None); a type name, stars and where.
A value has v (int, float, str), hex (printed in hex), ref (the name it came from), and string or word
when v is a string literal or a bare word. where is the token a declaration starts at.
"""


class Node:
    def __init__(self, **kw):
        self.__dict__.update(kw)


class Model:
    """One file's declarations, and the names it sees through its imports."""

    def __init__(self, path):
        self.path = path
        self.items = []      # declarations in the file's order
        self.imports = []    # (file name, token)
        self.namespace = ''  # C++ namespace of the output
        self.quotes = []     # cpp_quote lines
        self.names = {}      # own name -> (kind, node); node None for a forward declaration
        self.known = {}      # imported name -> (kind, node, namespace)
        self.known_all = {}  # known and own names, as importers of this file see them
        self.deps = []       # (header, Model, real path) per imported file
