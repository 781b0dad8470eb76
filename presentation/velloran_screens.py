"""VELLORAN presentation script (being written)."""
import sys
sys.exit(1)
