"""The exceptions every engine failure raises: tolvex.Error and its kinds."""


class Error(Exception):
    """An engine failure: ``code`` is the engine's error code (0 to 8) and
    ``text`` its English text, with the file and the call that failed."""

    def __init__(self, code, text):
        super().__init__(text)
        self.code = code
        self.text = text

    def __reduce__(self):
        return (type(self), (self.code, self.text))


class InUseError(Error):
    """The file is held open elsewhere (code 1): by another table of this
    process or by another program."""


class DamagedError(Error):
    """The file is damaged, or no data file of this format (code 3);
    ``tolvex.salvage`` reads what can still be read."""


class PositionError(Error, IndexError):
    """No record at that position (code 4)."""


_BY_CODE = {3: DamagedError, 4: PositionError}


def _from_engine(code, text, in_use):
    cls = InUseError if in_use else _BY_CODE.get(code, Error)
    return cls(code, text)
