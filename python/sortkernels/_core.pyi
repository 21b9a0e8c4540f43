# The extension's functions, as the package calls them (sortkernels/__init__.py).
from typing import Optional

import numpy as np

__version__: str
MAXN: int

def target() -> str: ...
def sort(keys: np.ndarray, idx: Optional[np.ndarray], keys_out: Optional[np.ndarray],
         idx_out: Optional[np.ndarray], descending: bool, check: bool, prescan: bool,
         threads: int) -> Optional[int]: ...
def stable(keys: np.ndarray, keys_out: Optional[np.ndarray], pos_out: Optional[np.ndarray],
           idx: Optional[np.ndarray], idx_out: Optional[np.ndarray], descending: bool,
           threads: int) -> None: ...
def sort_records(records: np.ndarray, descending: bool, check: bool,
                 threads: int) -> Optional[int]: ...
def segments(keys: np.ndarray, offsets: np.ndarray, keys_out: Optional[np.ndarray],
             pos_out: Optional[np.ndarray], values: Optional[np.ndarray],
             values_out: Optional[np.ndarray], descending: bool, threads: int) -> None: ...
