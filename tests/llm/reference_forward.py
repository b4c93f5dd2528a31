#!/usr/bin/python3
"""Reference forward pass of a 4-bit MLX model folder in NumPy, for the runtime's tests.

Usage: reference_forward.py MODEL_DIR TOKEN,TOKEN,... OUT.npy
Writes the logits of every position (float32, tokens x vocab). Float64 throughout, the whole
sequence at once with a causal mask: nothing shared with the C++ runtime but the files.
"""
import glob
import json
import math
import struct
import sys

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


def rope(x, inv, mscale, rotary):
    # x: heads x seq x head_dim; rotate the first `rotary` dims as two halves.
    seq = x.shape[1]
    angles = np.arange(seq, dtype=np.float64)[:, None] * inv[None, :]
    cos = np.cos(angles) * mscale
    sin = np.sin(angles) * mscale
    half = rotary // 2
    a, b, rest = x[..., :half], x[..., half:rotary], x[..., rotary:]
    return np.concatenate([a * cos - b * sin, b * cos + a * sin, rest], axis=-1)


def gelu_tanh(x):
    return 0.5 * x * (1 + np.tanh(math.sqrt(2 / math.pi) * (x + 0.044715 * x**3)))


def silu(x):
    return x / (1 + np.exp(-x))


def bf16(value):
    bits = np.array([value], dtype=np.float32).view(np.uint32)
    bits = (bits + 0x7FFF + ((bits >> 16) & 1)) & 0xFFFF0000
    return float(bits.view(np.float32)[0])


def forward(folder, tokens):
    config = json.load(open(folder + "/config.json"))
    tensors = {}
    for path in sorted(glob.glob(folder + "/*.safetensors")):
        tensors.update(read_safetensors(path))
    q = config["quantization"]
    group, bits = q["group_size"], q["bits"]
    deq = lambda name: dequantize(tensors, name, group, bits)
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
    seq = len(tokens)

    embed = deq("model.embed_tokens")
    x = embed[tokens]
    if gemma:
        x = x * bf16(math.sqrt(hidden))

    if gemma:
        scale = config.get("query_pre_attn_scalar", head_dim) ** -0.5
        pattern = config.get("sliding_window_pattern", 6)
        window = config.get("sliding_window", 512)
    else:
        scale = head_dim**-0.5
    causal = np.tril(np.ones((seq, seq), dtype=bool))
    idx = np.arange(seq)

    for l in range(config["num_hidden_layers"]):
        p = f"model.layers.{l}."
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
        sliding = False
        if gemma:
            qs = rms_norm(qs, vec(p + "self_attn.q_norm.weight"), eps, 1.0)
            ks = rms_norm(ks, vec(p + "self_attn.k_norm.weight"), eps, 1.0)
            sliding = (l + 1) % pattern != 0
            theta = config.get("rope_local_base_freq", 10000.0) if sliding else config["rope_theta"]
            inv, mscale = inverse_frequencies(config, theta, rotary, not sliding, seq)
        else:
            inv, mscale = inverse_frequencies(config, config.get("rope_theta", 10000.0), rotary, True, seq)
        qs = rope(qs, inv, mscale, rotary)
        ks = rope(ks, inv, mscale, rotary)
        ks = np.repeat(ks, heads // kv_heads, axis=0)
        vs = np.repeat(vs, heads // kv_heads, axis=0)
        scores = qs @ ks.transpose(0, 2, 1) * scale
        mask = causal.copy()
        if sliding:
            mask &= idx[None, :] > idx[:, None] - window
        scores = np.where(mask[None], scores, -np.inf)
        scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
        scores /= scores.sum(axis=-1, keepdims=True)
        attn = (scores @ vs).transpose(1, 0, 2).reshape(seq, heads * head_dim)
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
    head = deq("lm_head") if "lm_head.weight" in tensors else embed
    return x @ head[: config["vocab_size"]].T


def main():
    folder, tokens, out = sys.argv[1], sys.argv[2], sys.argv[3]
    logits = forward(folder, [int(t) for t in tokens.split(",")])
    np.save(out, logits.astype(np.float32))


if __name__ == "__main__":
    main()
