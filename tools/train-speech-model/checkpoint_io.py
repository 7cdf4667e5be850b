"""The published checkpoint layout: model.safetensors plus config.json."""

import json
import os
import struct

import numpy as np
import torch

_DTYPES = {torch.float32: ("F32", np.float32), torch.float16: ("F16", np.float16)}
_NUMPY = {"F32": np.float32, "F16": np.float16}


def write_safetensors(path, tensors, dtype=torch.float32):
    name, numpy_type = _DTYPES[dtype]
    header, blobs, offset = {}, [], 0
    for key in sorted(tensors):
        data = tensors[key].detach().to(torch.float32).cpu().numpy().astype(numpy_type).tobytes()
        header[key] = {"dtype": name, "shape": list(tensors[key].shape), "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 8)
    tmp = path + ".tmp"
    with open(tmp, "wb") as stream:
        stream.write(struct.pack("<Q", len(text)))
        stream.write(text)
        for blob in blobs:
            stream.write(blob)
    os.replace(tmp, path)


def read_safetensors(path):
    with open(path, "rb") as stream:
        (length,) = struct.unpack("<Q", stream.read(8))
        header = json.loads(stream.read(length))
        data = stream.read()
    tensors = {}
    for key, entry in header.items():
        if key == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        array = np.frombuffer(data[begin:end], dtype=_NUMPY[entry["dtype"]]).reshape(entry["shape"])
        tensors[key] = torch.from_numpy(array.astype(np.float32))
    return tensors


def export_checkpoint(folder, state, config, dtype=torch.float32):
    os.makedirs(folder, exist_ok=True)
    write_safetensors(os.path.join(folder, "model.safetensors"), state, dtype)
    with open(os.path.join(folder, "config.json"), "w") as stream:
        json.dump(dict(config, torch_dtype="float16" if dtype == torch.float16 else "float32"), stream, indent=2)
        stream.write("\n")
