"""The one error the generator reports: bad input, at a file and line."""


class IdlError(Exception):
    def __init__(self, where, text):
        super().__init__(f'{where[0]}:{where[1]}: error: {text}')
