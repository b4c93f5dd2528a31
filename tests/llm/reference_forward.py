#!/usr/bin/python3
"""Reference forward pass of a 4-bit MLX model folder in NumPy, for the runtime's tests.

Usage: reference_forward.py MODEL_DIR TOKEN,TOKEN,... OUT.npy [--calls N,N,...] [--cache N] [--step N]
Writes the logits of every position (float32, tokens x vocab). Float64 throughout; nothing shared
with the C++ runtime but the files.

The tokens run as a model with a key-value cache runs them: in calls (--calls: tokens per call,
default one call of all of them), each split into steps of at most --step tokens (default 512).
Each step's keys are rotated at its positions, with long-rope factors when its call ends past the
model's original context, and are cached as they are. --cache N limits the cache to N tokens the
way a rotating cache that keeps the first four does (RotatingCache below); without it the cache
keeps everything.
"""
import argparse
import glob
import json
import math
import struct

import numpy as np

DTYPES = {"F32": np.float32, "F16": np.float16, "U32": np.uint32, "I32": np.int32}


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    (size,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8 : 8 + size])
    base = 8 + size
    tensors = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        raw = data[base + begin : base + end]
        if entry["dtype"] == "BF16":
            bits = np.frombuffer(raw, dtype=np.uint16).astype(np.uint32) << 16
            array = bits.view(np.float32)
        else:
            array = np.frombuffer(raw, dtype=DTYPES[entry["dtype"]])
        tensors[name] = array.reshape(entry["shape"])
    return tensors


def dequantize(tensors, prefix, group_size, bits):
    packed = tensors[prefix + ".weight"]
    scales = tensors[prefix + ".scales"].astype(np.float64)
    biases = tensors[prefix + ".biases"].astype(np.float64)
    per_word = 32 // bits
    shifts = np.arange(per_word, dtype=np.uint32) * bits
    values = (packed[:, :, None] >> shifts) & ((1 << bits) - 1)
    values = values.reshape(packed.shape[0], -1).astype(np.float64)
    rows, cols = values.shape
    grouped = values.reshape(rows, cols // group_size, group_size)
    return (grouped * scales[:, :, None] + biases[:, :, None]).reshape(rows, cols)


def rms_norm(x, weight, eps, offset):
    return x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + eps) * (offset + weight)


def inverse_frequencies(config, theta, dim, scaled, seq_len):
    inv = 1.0 / theta ** (np.arange(0, dim, 2, dtype=np.float64) / dim)
    mscale = 1.0
    rs = config.get("rope_scaling") if scaled else None
    if not rs:
        return inv, mscale
    kind = rs.get("rope_type", rs.get("type"))
    if kind == "linear":
        inv = inv / rs["factor"]
    elif kind == "llama3":
        factor, low, high = rs["factor"], rs["low_freq_factor"], rs["high_freq_factor"]
        old = rs["original_max_position_embeddings"]
        wavelen = 2 * math.pi / inv
        out = np.where(wavelen > old / low, inv / factor, inv)
        smooth = (old / wavelen - low) / (high - low)
        middle = (wavelen <= old / low) & (wavelen >= old / high)
        inv = np.where(middle, (1 - smooth) * inv / factor + smooth * inv, out)
    elif kind in ("longrope", "su"):
        original = config["original_max_position_embeddings"]
        ext = rs["long_factor"] if seq_len > original else rs["short_factor"]
        inv = inv / np.array(ext, dtype=np.float64)
        factor = config["max_position_embeddings"] / original
        if factor > 1:
            mscale = math.sqrt(1 + math.log(factor) / math.log(original))
    return inv, mscale


def rope(x, inv, mscale, rotary, offset):
    # x: heads x seq x head_dim at positions offset...; rotate the first `rotary` dims as two halves.
    seq = x.shape[1]
    angles = np.arange(offset, offset + seq, dtype=np.float64)[:, None] * inv[None, :]
    cos = np.cos(angles) * mscale
    sin = np.sin(angles) * mscale
    half = rotary // 2
    a, b, rest = x[..., :half], x[..., half:rotary], x[..., rotary:]
    return np.concatenate([a * cos - b * sin, b * cos + a * sin, rest], axis=-1)


class FullCache:
    """Keeps every key and value."""

    def __init__(self):
        self.keys = None
        self.values = None
        self.offset = 0

    def mask(self, n):
        return np.arange(self.offset + n)[None, :] <= (self.offset + np.arange(n))[:, None]

    def update(self, keys, values):
        self.keys = keys if self.keys is None else np.concatenate([self.keys, keys], axis=1)
        self.values = values if self.values is None else np.concatenate([self.values, values], axis=1)
        self.offset += keys.shape[1]
        return self.keys, self.values


class RotatingCache:
    """At most max_size entries besides a step's own: the first `keep` ones stay, the oldest of the
    others go. A step of one token writes over the oldest entry in place, so it sees the kept
    entries and the newest ones, max_size in all. A longer step first puts the entries in the order
    of their positions and cuts them to max_size - 1, then appends its own; each of its tokens sees
    the max_size entries up to its own in that order."""

    def __init__(self, max_size, keep):
        self.max_size, self.keep = max_size, keep
        self.keys = None
        self.values = None
        self.offset = 0  # tokens seen
        self.idx = 0  # where the next in-place write goes

    def mask(self, n):
        if n == 1:
            return None
        offset = min(self.max_size - 1, self.offset)
        rows = offset + np.arange(n)[:, None]
        cols = np.arange(offset + n)[None, :]
        return (rows >= cols) & (rows < cols + self.max_size)

    def _trim(self, trim, v, append=None):
        parts = [v[:, : self.keep], v[:, trim + self.keep :]] if trim > 0 else [v]
        if append is not None:
            parts.append(append)
        return np.concatenate(parts, axis=1)

    def _in_order(self, v):
        if self.idx == v.shape[1]:
            return v
        if self.idx < self.offset:
            return np.concatenate([v[:, : self.keep], v[:, self.idx :], v[:, self.keep : self.idx]], axis=1)
        return v[:, : self.idx]

    def update(self, keys, values):
        if keys.shape[1] == 1:
            return self._update_in_place(keys, values)
        if self.keys is None:
            self.keys, self.values = keys, values
        else:
            self.keys, self.values = self._in_order(self.keys), self._in_order(self.values)
            trim = self.keys.shape[1] - self.max_size + 1
            self.keys = self._trim(trim, self.keys, keys)
            self.values = self._trim(trim, self.values, values)
        self.offset += keys.shape[1]
        self.idx = self.keys.shape[1]
        return self.keys, self.values

    def _update_in_place(self, keys, values):
        if self.keys is None or (self.offset >= self.keys.shape[1] and self.keys.shape[1] < self.max_size):
            grow = min(256, self.max_size - self.offset)
            new_k = np.zeros((keys.shape[0], grow, keys.shape[2]))
            new_v = np.zeros((values.shape[0], grow, values.shape[2]))
            self.keys = new_k if self.keys is None else np.concatenate([self.keys, new_k], axis=1)
            self.values = new_v if self.values is None else np.concatenate([self.values, new_v], axis=1)
            self.idx = self.offset
        trim = self.keys.shape[1] - self.max_size
        if trim > 0:
            self.keys, self.values = self._trim(trim, self.keys), self._trim(trim, self.values)
            self.idx = self.max_size
        if self.idx == self.max_size:
            self.idx = self.keep
        self.keys[:, self.idx] = keys[:, 0]
        self.values[:, self.idx] = values[:, 0]
        self.offset += 1
        self.idx += 1
        if self.offset < self.max_size:
            return self.keys[:, : self.offset], self.values[:, : self.offset]
        return self.keys, self.values


def gelu_tanh(x):
    return 0.5 * x * (1 + np.tanh(math.sqrt(2 / math.pi) * (x + 0.044715 * x**3)))


def silu(x):
    return x / (1 + np.exp(-x))


def bf16(value):
    bits = np.array([value], dtype=np.float32).view(np.uint32)
    bits = (bits + 0x7FFF + ((bits >> 16) & 1)) & 0xFFFF0000
    return float(bits.view(np.float32)[0])


def load(folder):
    config = json.load(open(folder + "/config.json"))
    tensors = {}
    for path in sorted(glob.glob(folder + "/*.safetensors")):
        tensors.update(read_safetensors(path))
    return config, tensors


def forward(folder, tokens, calls=None, cache_size=None, step_size=512):
    config, tensors = load(folder)
    q = config["quantization"]
    group, bits = q["group_size"], q["bits"]
    deq_cache = {}

    def deq(name):
        if name not in deq_cache:
            deq_cache[name] = dequantize(tensors, name, group, bits)
        return deq_cache[name]

    vec = lambda name: tensors[name].astype(np.float64)

    kind = config["model_type"]
    gemma = kind == "gemma3_text"
    hidden, heads = config["hidden_size"], config["num_attention_heads"]
    kv_heads = config.get("num_key_value_heads", heads)
    head_dim = config.get("head_dim", hidden // heads)
    inter = config["intermediate_size"]
    eps = config.get("rms_norm_eps", 1e-6 if gemma else 1e-5)
    offset = 1.0 if gemma else 0.0
    rotary = int(head_dim * config.get("partial_rotary_factor", 1.0))
    layers = config["num_hidden_layers"]

    if gemma:
        scale = config.get("query_pre_attn_scalar", head_dim) ** -0.5
        pattern = config.get("sliding_window_pattern", 6)
        window = config.get("sliding_window", 512)
    else:
        scale = head_dim**-0.5
    sliding = [gemma and (l + 1) % pattern != 0 for l in range(layers)]

    def new_cache(l):
        # A sliding-window layer keeps its own window and no first tokens.
        if sliding[l]:
            return RotatingCache(window, 0)
        return RotatingCache(cache_size, 4) if cache_size else FullCache()

    caches = [new_cache(l) for l in range(layers)]
    embed = deq("model.embed_tokens")
    head = deq("lm_head") if "lm_head.weight" in tensors else embed

    def run_step(step_tokens, position, sequence_end):
        seq = len(step_tokens)
        x = embed[step_tokens]
        if gemma:
            x = x * bf16(math.sqrt(hidden))
        for l in range(layers):
            p = f"model.layers.{l}."
            cache = caches[l]
            mask = cache.mask(seq)
            h = rms_norm(x, vec(p + "input_layernorm.weight"), eps, offset)
            if kind == "phi3":
                qkv = h @ deq(p + "self_attn.qkv_proj").T
                qs = qkv[:, : heads * head_dim]
                ks = qkv[:, heads * head_dim : (heads + kv_heads) * head_dim]
                vs = qkv[:, (heads + kv_heads) * head_dim :]
            else:
                qs = h @ deq(p + "self_attn.q_proj").T
                ks = h @ deq(p + "self_attn.k_proj").T
                vs = h @ deq(p + "self_attn.v_proj").T
                if p + "self_attn.q_proj.bias" in tensors:
                    qs = qs + vec(p + "self_attn.q_proj.bias")
                    ks = ks + vec(p + "self_attn.k_proj.bias")
                    vs = vs + vec(p + "self_attn.v_proj.bias")
            qs = qs.reshape(seq, heads, head_dim).transpose(1, 0, 2)
            ks = ks.reshape(seq, kv_heads, head_dim).transpose(1, 0, 2)
            vs = vs.reshape(seq, kv_heads, head_dim).transpose(1, 0, 2)
            if gemma:
                qs = rms_norm(qs, vec(p + "self_attn.q_norm.weight"), eps, 1.0)
                ks = rms_norm(ks, vec(p + "self_attn.k_norm.weight"), eps, 1.0)
                theta = config.get("rope_local_base_freq", 10000.0) if sliding[l] else config["rope_theta"]
                inv, mscale = inverse_frequencies(config, theta, rotary, not sliding[l], sequence_end)
            else:
                inv, mscale = inverse_frequencies(config, config.get("rope_theta", 10000.0), rotary, True, sequence_end)
            qs = rope(qs, inv, mscale, rotary, position)
            ks = rope(ks, inv, mscale, rotary, position)
            all_k, all_v = cache.update(ks, vs)
            all_k = np.repeat(all_k, heads // kv_heads, axis=0)
            all_v = np.repeat(all_v, heads // kv_heads, axis=0)
            scores = qs @ all_k.transpose(0, 2, 1) * scale
            if mask is not None:
                scores = np.where(mask[None], scores, -np.inf)
            scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
            scores /= scores.sum(axis=-1, keepdims=True)
            attn = (scores @ all_v).transpose(1, 0, 2).reshape(seq, heads * head_dim)
            out = attn @ deq(p + "self_attn.o_proj").T
            if gemma:
                out = rms_norm(out, vec(p + "post_attention_layernorm.weight"), eps, offset)
                x = x + out
                h = rms_norm(x, vec(p + "pre_feedforward_layernorm.weight"), eps, offset)
            else:
                x = x + out
                h = rms_norm(x, vec(p + "post_attention_layernorm.weight"), eps, offset)
            if kind == "phi3":
                gate_up = h @ deq(p + "mlp.gate_up_proj").T
                gate, up = gate_up[:, :inter], gate_up[:, inter:]
            else:
                gate = h @ deq(p + "mlp.gate_proj").T
                up = h @ deq(p + "mlp.up_proj").T
            act = gelu_tanh(gate) if gemma else silu(gate)
            out = (act * up) @ deq(p + "mlp.down_proj").T
            if gemma:
                out = rms_norm(out, vec(p + "post_feedforward_layernorm.weight"), eps, offset)
            x = x + out
        x = rms_norm(x, vec("model.norm.weight"), eps, offset)
        return x @ head[: config["vocab_size"]].T

    calls = calls or [len(tokens)]
    if sum(calls) != len(tokens):
        raise SystemExit("the calls do not add up to the tokens")
    logits = []
    position = 0
    for count in calls:
        call_end = position + count
        for begin in range(position, call_end, step_size):
            end = min(begin + step_size, call_end)
            logits.append(run_step(tokens[begin:end], begin, call_end))
        position = call_end
    return np.concatenate(logits, axis=0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("tokens")
    parser.add_argument("out")
    parser.add_argument("--calls", default="")
    parser.add_argument("--cache", type=int, default=0)
    parser.add_argument("--step", type=int, default=512)
    args = parser.parse_args()
    numbers = lambda text: [int(t) for t in text.split(",") if t]
    logits = forward(args.folder, numbers(args.tokens), numbers(args.calls), args.cache or None, args.step)
    np.save(args.out, logits.astype(np.float32))


if __name__ == "__main__":
    main()
