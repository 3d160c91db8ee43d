"""The exception every failing status raises."""


class Error(Exception):
    """A call of the library, the framework or the emulator answered a status
    other than 0. `code` is the status, `text` its registered text."""

    def __init__(self, code: int, text: str) -> None:
        super().__init__(code, text)
        self.code = code
        self.text = text

    def __str__(self) -> str:
        return f"{self.code} ({self.text})"
